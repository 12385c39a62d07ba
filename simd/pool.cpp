// The worker pool. A pass ("job") is published under the mutex by bumping the
// generation; a worker that sees the bump joins the job under the mutex, but only while
// it is open, and then takes task numbers from the shared counter until none is left.
// The caller works through the same counter, closes the job and waits only for the
// workers that joined: a worker that was asleep or descheduled and wakes late finds
// the job closed and goes back to waiting, so a pool with more workers than cores does
// not make every pass wait for every thread to be scheduled once.
//
// The job's body, context and task count are written only while no worker is inside
// a job (the previous caller waited for them all), and are read by a joining worker
// under the mutex, so each worker runs exactly the body of the job it joined.
//
// Waiting workers spin for a short while, since passes of a run follow each other
// closely, then sleep on a condition variable, so that idle or surplus threads give
// their cores back.
#include "simd/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace agmpi {

struct WorkerPool {
  int32_t workers = 1;
  std::thread* threads = nullptr;  // workers - 1 of them
  int32_t started = 0;

  std::mutex mutex;
  std::condition_variable wake;      // workers: a new generation or the stop
  std::condition_variable finished;  // the caller: the last joined worker left
  std::atomic<uint64_t> generation{0};
  bool stop = false;               // under mutex
  bool open = false;               // under mutex: workers may still join the job
  int32_t sleepers = 0;            // under mutex: workers waiting on wake
  std::atomic<int32_t> inside{0};  // workers that joined the job and have not left it
  // Held by the one pass that uses the workers; any other pool_run meanwhile, a nested
  // one above all, runs its tasks inline.
  std::atomic<bool> busy{false};

  // The job, written by the caller under mutex while no worker is inside.
  PoolTask body = nullptr;
  void* context = nullptr;
  int32_t tasks = 0;
  std::atomic<int32_t> next{0};
};

namespace {

// Spins of a waiting thread before it sleeps: some tens of microseconds, about the gap
// between two passes of a run, and short enough (with a yield now and then) that
// surplus threads on a busy machine soon leave their cores to the threads that work.
constexpr int32_t kSpins = 2048;
constexpr int32_t kSpinsPerYield = 256;

void spin_pause(int32_t round) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
  if (round % kSpinsPerYield == kSpinsPerYield - 1) std::this_thread::yield();
}

void run_tasks(WorkerPool& pool, int32_t tasks, PoolTask body, void* context) {
  for (;;) {
    const int32_t t = pool.next.fetch_add(1, std::memory_order_relaxed);
    // Each worker overshoots the count once; near INT32_MAX that wraps below zero.
    if (t < 0 || t >= tasks) return;
    body(context, t);
  }
}

void worker_loop(WorkerPool& pool) {
  uint64_t seen = 0;
  for (;;) {
    for (int32_t i = 0; i < kSpins && pool.generation.load(std::memory_order_acquire) == seen;
         ++i) {
      spin_pause(i);
    }
    PoolTask body = nullptr;
    void* context = nullptr;
    int32_t tasks = 0;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      if (pool.generation.load(std::memory_order_relaxed) == seen && !pool.stop) {
        ++pool.sleepers;
        pool.wake.wait(lock, [&] {
          return pool.stop || pool.generation.load(std::memory_order_relaxed) != seen;
        });
        --pool.sleepers;
      }
      if (pool.stop) return;
      seen = pool.generation.load(std::memory_order_relaxed);
      if (!pool.open) continue;
      pool.inside.fetch_add(1, std::memory_order_relaxed);
      body = pool.body;
      context = pool.context;
      tasks = pool.tasks;
    }
    run_tasks(pool, tasks, body, context);
    // The last one out tells the caller, under the mutex so that a caller that has just
    // found workers inside and is about to sleep cannot miss it.
    if (pool.inside.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(pool.mutex);
      pool.finished.notify_one();
    }
  }
}

void stop_threads(WorkerPool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stop = true;
    pool.generation.fetch_add(1, std::memory_order_release);
  }
  pool.wake.notify_all();
  for (int32_t i = 0; i < pool.started; ++i) pool.threads[i].join();
  pool.started = 0;
}

void free_pool(WorkerPool* pool) {
  delete[] pool->threads;
  delete pool;
}

}  // namespace

WorkerPool* pool_create(int32_t workers, char* error, int32_t error_size) {
  const auto size = static_cast<size_t>(error_size);
  if (workers < 1) {
    std::snprintf(error, size, "a pool needs at least one worker, not %d",
                  static_cast<int>(workers));
    return nullptr;
  }
  auto* pool = new (std::nothrow) WorkerPool;
  if (pool == nullptr) {
    std::snprintf(error, size, "no memory for the worker pool");
    return nullptr;
  }
  pool->workers = workers;
  if (workers == 1) return pool;
  pool->threads = new (std::nothrow) std::thread[static_cast<size_t>(workers - 1)];
  if (pool->threads == nullptr) {
    std::snprintf(error, size, "no memory for the worker pool's %d threads",
                  static_cast<int>(workers - 1));
    free_pool(pool);
    return nullptr;
  }
  for (int32_t i = 0; i < workers - 1; ++i) {
    try {
      pool->threads[i] = std::thread(worker_loop, std::ref(*pool));
    } catch (const std::system_error& e) {
      std::snprintf(error, size, "cannot start worker thread %d of %d: %s", static_cast<int>(i + 1),
                    static_cast<int>(workers - 1), e.code().message().c_str());
      stop_threads(*pool);
      free_pool(pool);
      return nullptr;
    } catch (const std::bad_alloc&) {
      std::snprintf(error, size, "cannot start worker thread %d of %d: no memory",
                    static_cast<int>(i + 1), static_cast<int>(workers - 1));
      stop_threads(*pool);
      free_pool(pool);
      return nullptr;
    }
    pool->started = i + 1;
  }
  return pool;
}

void pool_destroy(WorkerPool* pool) {
  if (pool == nullptr) return;
  stop_threads(*pool);
  free_pool(pool);
}

int32_t pool_workers(const WorkerPool* pool) {
  return pool == nullptr ? 1 : pool->workers;
}

void pool_run(WorkerPool* pool, int32_t tasks, PoolTask body, void* context) {
  if (pool == nullptr || pool->workers == 1 || tasks <= 1 ||
      pool->busy.exchange(true, std::memory_order_acquire)) {
    for (int32_t t = 0; t < tasks; ++t) body(context, t);
    return;
  }
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->body = body;
    pool->context = context;
    pool->tasks = tasks;
    pool->next.store(0, std::memory_order_relaxed);
    pool->open = true;
    pool->generation.fetch_add(1, std::memory_order_release);
    notify = pool->sleepers > 0;
  }
  if (notify) pool->wake.notify_all();
  run_tasks(*pool, tasks, body, context);
  // Every task has been handed out; those still running belong to joined workers.
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->open = false;
  }
  for (int32_t i = 0; i < kSpins && pool->inside.load(std::memory_order_acquire) != 0; ++i) {
    spin_pause(i);
  }
  if (pool->inside.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->inside.load(std::memory_order_acquire) == 0; });
  }
  pool->busy.store(false, std::memory_order_release);
}

}  // namespace agmpi
