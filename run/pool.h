// The worker pool: threads started once, before the computation, that share out the
// independent pieces of a pass with the thread that asks for it.
//
// The calling thread is always one of the workers, so a pool of one worker starts no
// thread and a run without a pool (null) computes exactly as with one. The tasks of a
// pass are cut into one range of consecutive tasks per worker; each worker runs its own,
// and what a late or slow worker leaves is taken, in any order, by the calling thread
// and by other workers, so a pass whose pieces cost unequal time still balances. A task
// must therefore write only what no other task of the same pass reads or writes, and
// then the result does not depend on which thread ran it. Nothing is allocated after
// pool_create, and nothing it allocates grows with the run's length: the run promises
// its memory up front.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "run/engine.h"

namespace agmpi {

// Starts workers - 1 threads (the calling thread is the remaining one), for
// 1 <= workers < 2^14. Null, with the reason in error, when the pool cannot be had (its
// record or a thread); every thread started is then stopped again.
WorkerPool* pool_create(int32_t workers, char* error, int32_t error_size);
// Stops and joins the threads and frees the pool; null allowed.
void pool_destroy(WorkerPool* pool);
// The workers, the calling thread included; 1 for null.
int32_t pool_workers(const WorkerPool* pool);

using PoolTask = void (*)(void* context, int32_t task);

// Runs body(context, t) for every t in [0, tasks) on the workers and the calling
// thread, and returns when all have run. Called from inside a task (nested), while
// another thread's pass holds the pool, with a null pool, or with tasks <= 1, it runs
// the tasks in order on the calling thread.
void pool_run(WorkerPool* pool, int32_t tasks, PoolTask body, void* context);

// f(t) for every t in [0, tasks) through engine.pool. The callable stays where the
// caller has it; only its address travels, so nothing is allocated.
template <class F>
void engine_for(const Engine& engine, int32_t tasks, F&& f) {
  using Body = std::remove_reference_t<F>;
  const PoolTask call = [](void* context, int32_t task) { (*static_cast<Body*>(context))(task); };
  pool_run(engine.pool, tasks, call,
           const_cast<void*>(static_cast<const void*>(std::addressof(f))));
}

}  // namespace agmpi
