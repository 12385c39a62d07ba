// The cost of handing a pass to the worker pool: BM_pool_pass/<workers> runs passes of
// four empty tasks per worker, so the time per iteration is the hand-off alone (the
// publication, the joins, the task counter and the wait for the joined workers). Passes
// shorter than a few of these are better run on the calling thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "run/pool.h"

namespace {

void BM_pool_pass(benchmark::State& state) {
  const auto workers = static_cast<int32_t>(state.range(0));
  char error[256] = "";
  agmpi::WorkerPool* pool = agmpi::pool_create(workers, error, sizeof error);
  if (pool == nullptr) {
    state.SkipWithError(error);
    return;
  }
  std::atomic<int64_t> sum{0};
  const agmpi::PoolTask body = [](void* context, int32_t task) {
    static_cast<std::atomic<int64_t>*>(context)->fetch_add(task, std::memory_order_relaxed);
  };
  for (auto _ : state) agmpi::pool_run(pool, 4 * workers, body, &sum);
  benchmark::DoNotOptimize(sum.load());
  agmpi::pool_destroy(pool);
}

BENCHMARK(BM_pool_pass)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Arg(30)->UseRealTime();

}  // namespace
