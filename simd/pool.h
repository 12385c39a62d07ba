// Workers that share the passes of an operation: worker 0 is the calling thread, the
// others are threads started once by pool_create and kept until pool_destroy.
//
// A pass is a number of independent tasks; pool_run hands them out through a shared
// counter, so each task runs exactly once, on whichever worker takes it, and returns when
// all have run. Operations that must give the same results at any worker count split
// their work into tasks whose results do not depend on which worker runs them.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "simd/simd.h"

namespace agmpi {

struct WorkerPool;

// workers - 1 threads beside the caller; null, with a message in error (error_size bytes,
// truncated), when threads cannot be started or workers < 1.
WorkerPool* pool_create(int32_t workers, char* error, int32_t error_size);
void pool_destroy(WorkerPool* pool);
// 1 for a null pool.
int32_t pool_workers(const WorkerPool* pool);

using PoolTask = void (*)(void* context, int32_t task);
// Runs body(context, t) for every t in [0, tasks) on the workers and the calling thread;
// returns when all have run. Nested calls (from inside a task), a null pool or tasks <= 1
// run the tasks in order on the calling thread.
void pool_run(WorkerPool* pool, int32_t tasks, PoolTask body, void* context);

// f(t) for each t in [0, tasks) through pool_run(engine.pool, ...); f is called by
// reference, nothing is copied or allocated.
template <class F>
void engine_for(const Engine& engine, int32_t tasks, F&& f) {
  using Fn = std::remove_reference_t<F>;
  Fn* callable = std::addressof(f);
  pool_run(
      engine.pool, tasks, [](void* context, int32_t task) { (*static_cast<Fn*>(context))(task); },
      const_cast<void*>(static_cast<const void*>(callable)));
}

}  // namespace agmpi
