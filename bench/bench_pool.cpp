// The cost of handing a pass to the worker pool.
//
//   BM_pool_pass/<workers>      passes of four empty tasks per worker that all add to one
//                               counter, so the time per iteration is the hand-off (the
//                               publication, the joins, the handing out of tasks and the
//                               wait for the joined workers) and the tasks' contention on
//                               the one line they share.
//   BM_pool_pass_apart/<workers> the same passes with each task writing a line of its own,
//                               as the tasks of a run write disjoint data: the hand-off
//                               alone.
//   BM_pool_pass_work/<workers>/<ns> passes of four tasks per worker of about <ns>
//                               nanoseconds of arithmetic each: the time a pass of such
//                               tasks takes against <ns> times four on one thread tells
//                               from what work a pass pays for its hand-off.
// Passes shorter than a few hand-offs are better run on the calling thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "run/pool.h"
#include "tests/support/pooled_engine.h"

namespace {

// Runs passes of four tasks per worker of body on context, on a pool of the workers
// state.range(0) names, for every iteration of state.
void run_passes(benchmark::State& state, agmpi::PoolTask body, void* context) {
  const auto workers = static_cast<int32_t>(state.range(0));
  const agmpi::test::PooledEngine pooled(agmpi::run_best_engine(), workers);
  if (pooled.pool == nullptr) {
    state.SkipWithError(pooled.error);
    return;
  }
  for (auto _ : state) agmpi::pool_run(pooled.pool, 4 * workers, body, context);
}

void BM_pool_pass(benchmark::State& state) {
  std::atomic<int64_t> sum{0};
  const agmpi::PoolTask body = [](void* context, int32_t task) {
    static_cast<std::atomic<int64_t>*>(context)->fetch_add(task, std::memory_order_relaxed);
  };
  run_passes(state, body, &sum);
  benchmark::DoNotOptimize(sum.load());
}

struct alignas(64) Line {
  int64_t value = 0;
};

void BM_pool_pass_apart(benchmark::State& state) {
  std::vector<Line> lines(static_cast<size_t>(4 * state.range(0)));
  const agmpi::PoolTask body = [](void* context, int32_t task) {
    static_cast<Line*>(context)[task].value += task;
  };
  run_passes(state, body, lines.data());
  benchmark::DoNotOptimize(lines.data());
}

// A chain of dependent multiplications that runs for about ns nanoseconds on this
// machine's cores (calibrated once), written to a line of the task's own.
struct Work {
  int64_t rounds;
  Line* lines;
  static void task(void* context, int32_t t) {
    const auto* w = static_cast<const Work*>(context);
    uint64_t x = static_cast<uint64_t>(t) + 1;
    for (int64_t i = 0; i < w->rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    w->lines[t].value = static_cast<int64_t>(x);
  }
};

int64_t rounds_for(int64_t ns) {
  Line line;
  Work probe{1 << 20, &line};
  const auto t0 = std::chrono::steady_clock::now();
  Work::task(&probe, 0);
  const double elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(line.value);
  return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(ns) * (1 << 20) / elapsed));
}

void BM_pool_pass_work(benchmark::State& state) {
  std::vector<Line> lines(static_cast<size_t>(4 * state.range(0)));
  Work work{rounds_for(state.range(1)), lines.data()};
  run_passes(state, Work::task, &work);
  benchmark::DoNotOptimize(lines.data());
}

BENCHMARK(BM_pool_pass)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Arg(30)->UseRealTime();
BENCHMARK(BM_pool_pass_apart)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Arg(30)->UseRealTime();
BENCHMARK(BM_pool_pass_work)
    ->ArgNames({"workers", "ns"})
    ->ArgsProduct({{4, 8, 15}, {250, 1000}})
    ->UseRealTime();

}  // namespace
