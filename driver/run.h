// The run: the exit status of a computation and the whole program on a console.
#pragma once

#include <cstdio>

#include "driver/agm.h"

namespace agmpi {

// The exit status of a computation that ended with status: 0, or 4 for every failure
// that leaves the result untrusted.
int exit_status_for(PiStatus status);
// The whole program on the given console; returns the exit status.
int run_program(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err);

}  // namespace agmpi
