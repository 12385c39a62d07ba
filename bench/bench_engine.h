// An engine with a pool of workers for the benchmarks that share their passes, started
// before the timed loop and stopped with the holder.
#pragma once

#include <cstdint>

#include "run/engine.h"
#include "run/pool.h"

namespace agmpi_bench {

struct PooledEngine {
  agmpi::WorkerPool* pool = nullptr;
  agmpi::Engine engine;
  char error[256] = "";  // why there is no pool, when pool is null
  PooledEngine(const agmpi::Engine& base, int64_t workers) : engine(base) {
    pool = agmpi::pool_create(static_cast<int32_t>(workers), error, sizeof error);
    engine.pool = pool;
  }
  ~PooledEngine() { agmpi::pool_destroy(pool); }
  PooledEngine(const PooledEngine&) = delete;
  PooledEngine& operator=(const PooledEngine&) = delete;
};

}  // namespace agmpi_bench
