// The cost of handing a pass to the worker pool: BM_pool_pass/<workers> runs passes of
// four empty tasks per worker, so the time per iteration is the hand-off alone (the
// publication, the joins, the task counter and the wait for the joined workers). Passes
// shorter than a few of these are better run on the calling thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "run/pool.h"
#include "tests/support/pooled_engine.h"

namespace {

void BM_pool_pass(benchmark::State& state) {
  const auto workers = static_cast<int32_t>(state.range(0));
  const agmpi::test::PooledEngine pooled(agmpi::run_best_engine(), workers);
  if (pooled.pool == nullptr) {
    state.SkipWithError(pooled.error);
    return;
  }
  std::atomic<int64_t> sum{0};
  const agmpi::PoolTask body = [](void* context, int32_t task) {
    static_cast<std::atomic<int64_t>*>(context)->fetch_add(task, std::memory_order_relaxed);
  };
  for (auto _ : state) agmpi::pool_run(pooled.pool, 4 * workers, body, &sum);
  benchmark::DoNotOptimize(sum.load());
}

BENCHMARK(BM_pool_pass)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Arg(30)->UseRealTime();

}  // namespace
