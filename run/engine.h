// The run context that every vector operation receives: which build of the vector code
// runs, and which threads share a pass.
//
// An Engine is filled once by the driver and passed by reference to every operation
// that runs vector code, down to the FFT engine and the word loops; an operation picks
// its build from engine.isa and from nothing else, so a test can force any build it
// likes. The radix is not part of it: the self-test measures several radices with one
// engine before the run's radix is known, and the tests run one engine at radix 10, 100
// and 10000; the radix belongs to the numbers an operation is handed.
#pragma once

#include <cstdint>

#include "simd/simd.h"

namespace agmpi {

// The threads that share a pass's tasks (run/pool.h); the calling thread alone when
// null.
struct WorkerPool;

struct Engine {
  Isa isa;
  WorkerPool* pool = nullptr;
};

// An engine that runs the fastest build this processor allows, without workers.
inline Engine run_best_engine() {
  return Engine{simd_best_isa()};
}

}  // namespace agmpi
