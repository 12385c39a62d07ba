// The machine a run stands on, as the system tells it: the memory a run may have, the
// processors it may run on, and blocks aligned for the arrays. platform_machine_linux.cpp
// or platform_machine_windows.cpp is the one source behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/memory_limit.h"

namespace agmpi {

// What a run of threads workers may have for its nine buffers at the time of the call:
// on Linux the least of the physical memory, the cgroup's limit and what the
// address-space limit leaves; on Windows the physical memory.
MemoryAvailable memory_available(int32_t threads);

// The processors this process may run on (its affinity mask), from 1 to kMaxThreads:
// the worker count when -t is not given.
int32_t available_processors();

// A block of bytes (a multiple of alignment) aligned to alignment, or null; freed only
// by free_aligned_block, which takes null too.
void* aligned_block(size_t alignment, size_t bytes);
void free_aligned_block(void* block);

}  // namespace agmpi
