#include "simd/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace agmpi {

namespace {
// Set while a thread runs a task, so that a pool_run from inside a task runs in place
// instead of waiting for workers that are all busy with the outer pass.
thread_local bool in_task = false;

// Polls before a worker sleeps: the passes of one operation follow each other within
// microseconds, and a sleeping thread takes tens of microseconds to wake.
constexpr int kSpins = 20000;
}  // namespace

struct WorkerPool {
  std::vector<std::thread> threads;
  // One pass at a time: callers from different threads take turns.
  std::mutex run_mutex;
  std::mutex mutex;
  std::condition_variable wake, finished;
  // The pass, written under mutex. ticket holds the pass's number in its high half and
  // the next task in its low half, so a worker that arrives after its pass has ended
  // cannot take a task of the next one with the old body.
  PoolTask body = nullptr;
  void* context = nullptr;
  int32_t tasks = 0;
  std::atomic<uint64_t> ticket{0};
  std::atomic<int32_t> done{0};
  std::atomic<uint32_t> pass{0};
  bool stop = false;

  // Runs tasks of pass number p until none is left.
  void drain(uint32_t p, PoolTask f, void* c, int32_t count) {
    in_task = true;
    for (uint64_t v = ticket.load(); (v >> 32) == p && static_cast<int32_t>(v) < count;) {
      if (!ticket.compare_exchange_weak(v, v + 1)) continue;
      f(c, static_cast<int32_t>(v));
      if (done.fetch_add(1) + 1 == count) {
        const std::lock_guard lock(mutex);
        finished.notify_all();
      }
      v = ticket.load();
    }
    in_task = false;
  }

  void work() {
    uint32_t seen = 0;
    for (;;) {
      // Yielding now and then, so that with more workers than cores the polls do not
      // keep the workers that have tasks from running.
      for (int i = 0; i < kSpins && pass.load(std::memory_order_relaxed) == seen; ++i)
        if (i % 64 == 63) std::this_thread::yield();
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stop || pass.load() != seen; });
      if (stop) return;
      seen = pass.load();
      const PoolTask f = body;
      void* const c = context;
      const int32_t count = tasks;
      lock.unlock();
      drain(seen, f, c, count);
    }
  }
};

WorkerPool* pool_create(int32_t workers, char* error, int32_t error_size) {
  if (workers < 1) {
    std::snprintf(error, static_cast<size_t>(error_size), "worker count %d is below 1",
                  static_cast<int>(workers));
    return nullptr;
  }
  WorkerPool* pool = new WorkerPool;
  try {
    pool->threads.reserve(static_cast<size_t>(workers - 1));
    for (int32_t i = 1; i < workers; ++i) pool->threads.emplace_back([pool] { pool->work(); });
  } catch (const std::exception& e) {
    std::snprintf(error, static_cast<size_t>(error_size), "cannot start worker threads: %s",
                  e.what());
    pool_destroy(pool);
    return nullptr;
  }
  return pool;
}

void pool_destroy(WorkerPool* pool) {
  if (!pool) return;
  {
    const std::lock_guard lock(pool->mutex);
    pool->stop = true;
  }
  pool->wake.notify_all();
  for (std::thread& t : pool->threads) t.join();
  delete pool;
}

int32_t pool_workers(const WorkerPool* pool) {
  return pool ? static_cast<int32_t>(pool->threads.size()) + 1 : 1;
}

void pool_run(WorkerPool* pool, int32_t tasks, PoolTask body, void* context) {
  if (!pool || tasks <= 1 || in_task || pool->threads.empty()) {
    for (int32_t t = 0; t < tasks; ++t) body(context, t);
    return;
  }
  const std::lock_guard turn(pool->run_mutex);
  uint32_t p;
  {
    const std::lock_guard lock(pool->mutex);
    p = pool->pass.load() + 1;
    pool->body = body;
    pool->context = context;
    pool->tasks = tasks;
    pool->done.store(0);
    pool->ticket.store(uint64_t{p} << 32);
    pool->pass.store(p);
  }
  pool->wake.notify_all();
  pool->drain(p, body, context, tasks);
  // Workers still in a task of this pass finish it before the last one reports.
  std::unique_lock lock(pool->mutex);
  pool->finished.wait(lock, [&] { return pool->done.load() == tasks; });
}

}  // namespace agmpi
