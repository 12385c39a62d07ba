// The engine a test binary runs its operations with. Each layer's unit tests are built
// twice: once as they stand, with the fastest build this processor runs, and once with
// AGMPI_TEST_PORTABLE defined, forcing the portable build wherever a faster one exists.
#pragma once

#include "run/engine.h"

namespace agmpi::test {

inline Engine test_engine() {
#if defined(AGMPI_TEST_PORTABLE)
  return Engine{Isa::portable};
#else
  return run_best_engine();
#endif
}

}  // namespace agmpi::test
