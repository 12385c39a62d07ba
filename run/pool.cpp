// The worker pool. A pass ("job") is published by one atomic store of the job word:
// its generation and an open flag. A worker that sees a new generation joins by a
// compare-and-swap that counts it in, which succeeds only while that same job is open,
// and then takes task numbers from the shared counter until none is left. The caller
// works through the same counter, closes the job (the swap that clears the flag also
// reads how many joined) and waits only for those: a worker that was asleep or
// descheduled and wakes late finds the job closed and goes back to waiting, so a pool
// with more workers than cores does not make every pass wait for every thread to be
// scheduled once. No lock is taken while the workers are awake: a mutex that every
// worker takes in turn at every pass costs more than the short passes themselves.
//
// The job's body, context and task count are written only while no worker is inside
// a job (the previous caller waited for them all) and before the release that publishes
// the generation; a worker reads them after its acquiring join, so each worker runs
// exactly the body of the job it joined.
//
// Waiting threads spin for a short while, since passes of a run follow each other
// closely, then sleep in the kernel (a futex or its Windows kin, pool_wait.h), so that idle
// or surplus threads give their cores back. A sleeping worker announces itself in a
// counter, reads the wake count and then the job word; the caller publishes the word,
// then reads the counter and, if anyone sleeps, bumps the wake count and wakes them (all
// sequentially consistent): either the worker sees the new job or its wait sees the
// new wake count. The caller waits for the workers' done count the same way. No mutex
// is involved: a condition variable's woken sleepers each take its mutex in turn, a
// queue that costs more than a pass at the shortest lengths.
#include "run/pool.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "run/pool_wait.h"

namespace agmpi {

namespace {

// The job word: generation << 32 | open << 31 | workers joined.
constexpr uint64_t kOpen = uint64_t{1} << 31;
constexpr uint64_t kJoined = kOpen - 1;
constexpr uint64_t kGeneration = uint64_t{1} << 32;

}  // namespace

struct WorkerPool {
  int32_t workers = 1;
  std::thread* threads = nullptr;  // workers - 1 of them
  int32_t started = 0;

  // Each on a line of its own: the workers write job and done, the caller the rest.
  alignas(64) std::atomic<uint64_t> job{0};
  alignas(64) std::atomic<int32_t> next{0};
  alignas(64) std::atomic<int32_t> done{0};      // joined workers that have left the job
  alignas(64) std::atomic<int32_t> sleepers{0};  // workers asleep or about to be
  std::atomic<int32_t> wakes{0};                 // what sleeping workers wait on
  std::atomic<bool> caller_sleeps{false};
  std::atomic<bool> stop{false};
  // Held by the one pass that uses the workers; any other pool_run meanwhile, a nested
  // one above all, runs its tasks inline.
  std::atomic<bool> busy{false};

  // The job, written by the caller while no worker is inside.
  PoolTask body = nullptr;
  void* context = nullptr;
  int32_t tasks = 0;
};

namespace {

// Spins of a waiting thread before it sleeps: longer than most stretches of serial work
// between two passes, since waking a sleeping thread costs more than such a stretch, the
// more so on a virtual machine, and a shorter spin puts that wake-up into many passes of a
// run. The yield every few hundred rounds leaves the core to a thread that works when
// there are more workers than cores, so that many workers on two cores go about as fast
// as two.
constexpr int32_t kSpins = 32768;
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

uint64_t generation_of(uint64_t word) {
  return word >> 32;
}

// Waits until the job word's generation differs from seen, or the pool stops.
uint64_t wait_for_job(WorkerPool& pool, uint64_t seen) {
  for (int32_t i = 0; i < kSpins; ++i) {
    const uint64_t word = pool.job.load(std::memory_order_acquire);
    if (generation_of(word) != seen) return word;
    spin_pause(i);
  }
  pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
  uint64_t word = 0;
  for (;;) {
    const int32_t wakes = pool.wakes.load(std::memory_order_seq_cst);
    word = pool.job.load(std::memory_order_seq_cst);
    if (generation_of(word) != seen || pool.stop.load(std::memory_order_seq_cst)) break;
    pool_wait_while(pool.wakes, wakes);
  }
  pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
  return word;
}

// Counts this worker into the job of word's generation if that job is still open.
bool join(WorkerPool& pool, uint64_t word) {
  const uint64_t generation = generation_of(word);
  while ((word & kOpen) != 0 && generation_of(word) == generation) {
    if (pool.job.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                       std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

void leave(WorkerPool& pool) {
  pool.done.fetch_add(1, std::memory_order_seq_cst);
  if (pool.caller_sleeps.load(std::memory_order_seq_cst)) pool_wake_one(pool.done);
}

void worker_loop(WorkerPool& pool) {
  uint64_t seen = 0;
  for (;;) {
    const uint64_t word = wait_for_job(pool, seen);
    if (pool.stop.load(std::memory_order_acquire)) return;
    seen = generation_of(word);
    if (!join(pool, word)) continue;
    run_tasks(pool, pool.tasks, pool.body, pool.context);
    leave(pool);
  }
}

// Changes the job word and wakes the sleepers, if any.
void publish(WorkerPool& pool, uint64_t word) {
  pool.job.store(word, std::memory_order_seq_cst);
  if (pool.sleepers.load(std::memory_order_seq_cst) > 0) {
    pool.wakes.fetch_add(1, std::memory_order_seq_cst);
    pool_wake_all(pool.wakes);
  }
}

// Waits until the joined workers have all left the job.
void wait_for_workers(WorkerPool& pool, int32_t joined) {
  for (int32_t i = 0; i < kSpins; ++i) {
    if (pool.done.load(std::memory_order_acquire) == joined) return;
    spin_pause(i);
  }
  pool.caller_sleeps.store(true, std::memory_order_seq_cst);
  for (;;) {
    const int32_t done = pool.done.load(std::memory_order_seq_cst);
    if (done == joined) break;
    pool_wait_while(pool.done, done);
  }
  pool.caller_sleeps.store(false, std::memory_order_relaxed);
}

void stop_threads(WorkerPool& pool) {
  pool.stop.store(true, std::memory_order_seq_cst);
  publish(pool, (generation_of(pool.job.load(std::memory_order_relaxed)) + 1) << 32);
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
  pool->body = body;
  pool->context = context;
  pool->tasks = tasks;
  pool->next.store(0, std::memory_order_relaxed);
  pool->done.store(0, std::memory_order_relaxed);
  const uint64_t generation = generation_of(pool->job.load(std::memory_order_relaxed)) + 1;
  publish(*pool, generation << 32 | kOpen);
  run_tasks(*pool, tasks, body, context);
  // Every task has been handed out; those still running belong to joined workers. The
  // swap that closes the job reads their count, and no worker can join after it.
  const uint64_t closed = pool->job.fetch_and(~kOpen, std::memory_order_acq_rel);
  wait_for_workers(*pool, static_cast<int32_t>(closed & kJoined));
  pool->busy.store(false, std::memory_order_release);
}

}  // namespace agmpi
