// An engine with a worker pool of its own, for the tests and benchmarks that share their
// passes: the pool starts with the holder and stops with it, so that no test or
// benchmark that returns early leaves threads behind.
#pragma once

#include <cstdint>

#include "run/engine.h"
#include "run/pool.h"

namespace agmpi::test {

struct PooledEngine {
  // base with a pool of `workers` workers, the calling thread included. When the pool
  // cannot be started, pool is null, error says why, and engine runs on the calling
  // thread alone.
  PooledEngine(const Engine& base, int32_t workers)
      : pool(pool_create(workers, error, sizeof error)), engine(with_pool(base, pool)) {}
  ~PooledEngine() { pool_destroy(pool); }
  PooledEngine(const PooledEngine&) = delete;
  PooledEngine& operator=(const PooledEngine&) = delete;

  char error[256] = "";  // written by pool_create before pool is set
  WorkerPool* const pool;
  const Engine engine;

 private:
  static Engine with_pool(Engine base, WorkerPool* pool) {
    base.pool = pool;
    return base;
  }
};

}  // namespace agmpi::test
