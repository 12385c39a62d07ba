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
}  // namespace

struct WorkerPool {
  std::vector<std::thread> threads;
  // One pass at a time: callers from different threads take turns.
  std::mutex run_mutex;
  std::mutex mutex;
  std::condition_variable wake, finished;
  // The pass, written under mutex before generation changes.
  PoolTask body = nullptr;
  void* context = nullptr;
  int32_t tasks = 0;
  std::atomic<int32_t> next{0};
  int32_t busy = 0;         // threads that have not yet left the current pass
  uint64_t generation = 0;  // passes started
  bool stop = false;

  // Takes tasks until none is left.
  void drain() {
    in_task = true;
    for (int32_t t = next.fetch_add(1); t < tasks; t = next.fetch_add(1)) body(context, t);
    in_task = false;
  }

  void work() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      lock.unlock();
      drain();
      lock.lock();
      if (--busy == 0) finished.notify_one();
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
  {
    const std::lock_guard lock(pool->mutex);
    pool->body = body;
    pool->context = context;
    pool->tasks = tasks;
    pool->next.store(0);
    pool->busy = static_cast<int32_t>(pool->threads.size());
    ++pool->generation;
  }
  pool->wake.notify_all();
  pool->drain();
  // Every thread leaves the pass before the next one may change it.
  std::unique_lock lock(pool->mutex);
  pool->finished.wait(lock, [&] { return pool->busy == 0; });
}

}  // namespace agmpi
