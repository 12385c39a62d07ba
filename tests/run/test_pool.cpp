// The worker pool: every task of a pass runs exactly once, the passes that must run
// inline do, and the pool holds up over many passes, with more workers than cores, after
// its threads have gone to sleep, and with two callers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "run/pool.h"
#include "support/pooled_engine.h"

namespace agmpi {
namespace {

using test::PooledEngine;

// How often each task ran, counted by the tasks themselves.
struct Tally {
  explicit Tally(int32_t tasks) : runs(static_cast<size_t>(tasks)) {}
  std::vector<std::atomic<int32_t>> runs;
  static void task(void* context, int32_t t) {
    static_cast<Tally*>(context)->runs[static_cast<size_t>(t)].fetch_add(1);
  }
  // The first task that did not run exactly once, of the first tasks that were due and
  // the rest that were not, -1 when all did as due.
  int32_t first_wrong() const { return first_wrong(static_cast<int32_t>(runs.size())); }
  int32_t first_wrong(int32_t due) const {
    for (size_t t = 0; t < runs.size(); ++t) {
      if (runs[t].load() != (static_cast<int32_t>(t) < due ? 1 : 0)) {
        return static_cast<int32_t>(t);
      }
    }
    return -1;
  }
};

TEST(WorkerPool, EveryTaskRunsExactlyOnce) {
  for (int32_t workers : {1, 2, 3, 7, 16}) {
    const PooledEngine pooled(Engine{Isa::portable}, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    EXPECT_EQ(pool_workers(pooled.pool), workers);
    // Fewer tasks than workers (the last workers' ranges are empty), as many, one more
    // (one range holds two), and many.
    for (int32_t tasks : {0, 1, 2, 5, workers - 1, workers, workers + 1, 4 * workers + 3, 1000}) {
      Tally tally(tasks);
      pool_run(pooled.pool, tasks, Tally::task, &tally);
      EXPECT_EQ(tally.first_wrong(), -1) << workers << " workers, " << tasks << " tasks";
    }
  }
}

TEST(WorkerPool, EngineForHandsEachTaskItsNumber) {
  const PooledEngine pooled(Engine{Isa::portable}, 4);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  const Engine& engine = pooled.engine;
  std::vector<int64_t> squares(777, -1);
  engine_for(engine, static_cast<int32_t>(squares.size()),
             [&squares](int32_t t) { squares[static_cast<size_t>(t)] = int64_t{t} * t; });
  for (size_t t = 0; t < squares.size(); ++t) {
    ASSERT_EQ(squares[t], static_cast<int64_t>(t * t)) << "task " << t;
  }
  // A const callable, and an engine without a pool.
  std::atomic<int32_t> sum{0};
  const auto add = [&sum](int32_t t) { sum.fetch_add(t); };
  engine_for(engine, 100, add);
  engine_for(Engine{Isa::portable}, 100, add);
  EXPECT_EQ(sum.load(), 2 * 4950);
}

// The passes that run in order on the calling thread: a null pool, a pool of one
// worker, a single task, and a pass started from inside a task of the same pool.
TEST(WorkerPool, InlinePassesRunInOrderOnTheCallingThread) {
  struct Record {
    std::thread::id caller;
    std::vector<int32_t> order;
    bool elsewhere = false;
    static void task(void* context, int32_t t) {
      auto* r = static_cast<Record*>(context);
      r->order.push_back(t);
      if (std::this_thread::get_id() != r->caller) r->elsewhere = true;
    }
  };
  const PooledEngine one(Engine{Isa::portable}, 1);
  const PooledEngine four(Engine{Isa::portable}, 4);
  ASSERT_NE(one.pool, nullptr) << one.error;
  ASSERT_NE(four.pool, nullptr) << four.error;
  EXPECT_EQ(pool_workers(nullptr), 1);
  struct Case {
    const char* what;
    WorkerPool* pool;
    int32_t tasks;
  };
  for (const Case& c : {Case{"null pool", nullptr, 9}, Case{"one worker", one.pool, 9},
                        Case{"one task", four.pool, 1}}) {
    Record r{std::this_thread::get_id(), {}};
    pool_run(c.pool, c.tasks, Record::task, &r);
    EXPECT_FALSE(r.elsewhere) << c.what;
    std::vector<int32_t> expected;
    for (int32_t t = 0; t < c.tasks; ++t) expected.push_back(t);
    EXPECT_EQ(r.order, expected) << c.what;
  }
  // Nested: each outer task, on whichever thread took it, runs its inner pass itself.
  struct Outer {
    WorkerPool* pool;
    std::vector<Record> inner;
    static void task(void* context, int32_t t) {
      auto* o = static_cast<Outer*>(context);
      Record& r = o->inner[static_cast<size_t>(t)];
      r.caller = std::this_thread::get_id();
      pool_run(o->pool, 6, Record::task, &r);
    }
  };
  Outer outer{four.pool, std::vector<Record>(50)};
  pool_run(four.pool, 50, Outer::task, &outer);
  for (size_t t = 0; t < outer.inner.size(); ++t) {
    EXPECT_FALSE(outer.inner[t].elsewhere) << "outer task " << t;
    EXPECT_EQ(outer.inner[t].order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << "outer task " << t;
  }
  pool_destroy(nullptr);
}

// Two tasks that each wait for the other to start can only finish when two threads run
// them at once: the pool's thread and the caller both work.
TEST(WorkerPool, TwoWorkersRunTwoTasksAtOnce) {
  const PooledEngine pooled(Engine{Isa::portable}, 2);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  struct Meeting {
    std::atomic<int32_t> arrived{0};
    std::atomic<bool> gave_up{false};
    static void task(void* context, int32_t) {
      auto* m = static_cast<Meeting*>(context);
      m->arrived.fetch_add(1);
      // A pool that ran both tasks on one thread would wait here for ever.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (m->arrived.load() < 2) {
        if (std::chrono::steady_clock::now() > until) {
          m->gave_up = true;
          return;
        }
        std::this_thread::yield();
      }
    }
  };
  for (int round = 0; round < 20; ++round) {
    Meeting m;
    pool_run(pooled.pool, 2, Meeting::task, &m);
    ASSERT_FALSE(m.gave_up.load()) << "round " << round << ": the tasks never ran at once";
  }
}

// Many short passes one after the other, as a run makes them, with task counts below,
// at and above the workers; every pass sees the writes of the one before.
TEST(WorkerPool, ManyConsecutivePasses) {
  for (int32_t workers : {2, 5, 16}) {
    const PooledEngine pooled(Engine{Isa::portable}, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    std::vector<int64_t> values(64, 0);
    struct Step {
      std::vector<int64_t>* values;
      static void task(void* context, int32_t t) {
        auto& v = *static_cast<Step*>(context)->values;
        v[static_cast<size_t>(t)] += t + 1;
      }
    };
    Step step{&values};
    int64_t expected_first = 0;
    for (int pass = 0; pass < 3000; ++pass) {
      const int32_t tasks = 2 + pass % 63;
      pool_run(pooled.pool, tasks, Step::task, &step);
      ++expected_first;
    }
    EXPECT_EQ(values[0], expected_first) << workers << " workers";
    // Task t ran in every pass with more than t tasks.
    for (int32_t t = 1; t < 64; ++t) {
      int64_t passes = 0;
      for (int pass = 0; pass < 3000; ++pass) passes += 2 + pass % 63 > t;
      ASSERT_EQ(values[static_cast<size_t>(t)], passes * (t + 1))
          << workers << " workers, task " << t;
    }
  }
}

// Many very short passes in a row, with more workers than cores, each counted in a tally
// of its own: every task of every pass runs exactly once, and no task of a pass runs after
// the pass has returned. A worker that wrongly thinks it joined a pass that the caller has
// closed and counted it out of runs into the next pass's ranges with the old pass's number
// and runs a task the second time, or a task of the old pass late; the tally of the pass
// after, which the late run lands in, or the old tally read again, shows it.
TEST(WorkerPool, ShortPassesInARowRunEachTaskOnce) {
  const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  constexpr int32_t kPasses = 12000;
  for (int32_t workers : {3, 16, std::min(cores + 2, 40)}) {
    const PooledEngine pooled(Engine{Isa::portable}, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    const int32_t most = workers + 3;
    Tally tallies[2] = {Tally(most), Tally(most)};
    for (int32_t pass = 0; pass < kPasses; ++pass) {
      // Task counts from 2 to a few more than the workers: ranges that are empty, of one
      // task and of two.
      const int32_t tasks = 2 + pass % (most - 1);
      Tally& tally = tallies[pass % 2];
      for (auto& r : tally.runs) r.store(0);
      pool_run(pooled.pool, tasks, Tally::task, &tally);
      ASSERT_EQ(tally.first_wrong(tasks), -1)
          << workers << " workers, pass " << pass << " of " << tasks << " tasks";
      if (pass > 0) {
        const int32_t before = 2 + (pass - 1) % (most - 1);
        ASSERT_EQ(tallies[(pass + 1) % 2].first_wrong(before), -1)
            << workers << " workers: pass " << pass - 1 << " of " << before
            << " tasks, read again after the next";
      }
    }
  }
}

// More workers than the machine has cores, with tasks of very unequal cost: every task
// still runs once, pass after pass.
TEST(WorkerPool, MoreWorkersThanCores) {
  const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const int32_t workers = std::min(2 * cores + 3, 96);
  const PooledEngine pooled(Engine{Isa::portable}, workers);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  struct Uneven {
    Tally tally{500};
    std::atomic<uint64_t> sink{0};
    static void task(void* context, int32_t t) {
      auto* u = static_cast<Uneven*>(context);
      uint64_t x = static_cast<uint64_t>(t);
      const int32_t work = t % 50 == 0 ? 200000 : 100;
      for (int32_t i = 0; i < work; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
      u->sink.fetch_add(x, std::memory_order_relaxed);
      Tally::task(&u->tally, t);
    }
  };
  for (int pass = 0; pass < 20; ++pass) {
    Uneven u;
    pool_run(pooled.pool, 500, Uneven::task, &u);
    ASSERT_EQ(u.tally.first_wrong(), -1) << workers << " workers, pass " << pass;
  }
}

// Passes far apart, so that the threads have spun out and sleep in the kernel between
// them, and a task that outlasts the caller's spin, so that the caller sleeps too: each
// is woken for its part, and every task still runs once.
TEST(WorkerPool, PassesAfterTheThreadsHaveGoneToSleep) {
  for (int32_t workers : {2, 5, 16}) {
    const PooledEngine pooled(Engine{Isa::portable}, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    for (int round = 0; round < 4; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      Tally tally(3 * workers);
      pool_run(pooled.pool, 3 * workers, Tally::task, &tally);
      ASSERT_EQ(tally.first_wrong(), -1) << workers << " workers, round " << round;
    }
    struct Slow {
      Tally tally;
      static void task(void* context, int32_t t) {
        if (t == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Tally::task(&static_cast<Slow*>(context)->tally, t);
      }
    };
    for (int round = 0; round < 3; ++round) {
      Slow slow{Tally(2 * workers)};
      pool_run(pooled.pool, 2 * workers, Slow::task, &slow);
      ASSERT_EQ(slow.tally.first_wrong(), -1) << workers << " workers, slow round " << round;
    }
  }
}

// Two threads that hand passes to one pool at the same time: one pass at a time has the
// workers and the other runs inline, and every task of both runs once, pass after pass.
TEST(WorkerPool, TwoCallersAtOnce) {
  const PooledEngine pooled(Engine{Isa::portable}, 6);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  const auto caller = [&](int32_t* wrong) {
    for (int pass = 0; pass < 2000 && *wrong < 0; ++pass) {
      const int32_t tasks = 2 + pass % 37;
      Tally tally(tasks);
      pool_run(pooled.pool, tasks, Tally::task, &tally);
      if (tally.first_wrong() >= 0) *wrong = pass;
    }
  };
  int32_t wrong[2] = {-1, -1};
  std::thread other(caller, &wrong[1]);
  caller(&wrong[0]);
  other.join();
  EXPECT_EQ(wrong[0], -1) << "the first caller's pass that went wrong";
  EXPECT_EQ(wrong[1], -1) << "the second caller's pass that went wrong";
}

// Fewer than one worker, and more than the job word can count (2^14 - 1), are refused
// before anything is allocated.
TEST(WorkerPool, RefusesWorkerCountsOutsideItsRange) {
  for (int32_t workers : {0, -3, 1 << 14, INT32_MAX}) {
    char error[128] = "";
    EXPECT_EQ(pool_create(workers, error, sizeof error), nullptr) << workers;
    EXPECT_NE(error[0], '\0') << workers;
  }
}

}  // namespace
}  // namespace agmpi
