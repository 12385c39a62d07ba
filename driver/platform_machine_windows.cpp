// The machine's memory and processors on Windows. Windows commits what a program
// allocates, so a count beyond the memory fails at its allocation rather than halfway;
// the physical memory is the limit that refuses it before, as on Linux.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <bit>

#include "driver/command_line.h"
#include "driver/platform_machine.h"

namespace agmpi {

MemoryAvailable memory_available(int32_t) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0 || status.ullTotalPhys == 0) {
    return {0, MemoryLimit::kNone};
  }
  return {static_cast<int64_t>(std::min<DWORDLONG>(status.ullTotalPhys, INT64_MAX)),
          MemoryLimit::kMachine};
}

int32_t available_processors() {
  // The process's affinity mask covers its processor group, where its threads run.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int64_t count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
    count = std::popcount(static_cast<uint64_t>(process));
  } else {
    count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, kMaxThreads));
}

// MinGW's C library has no aligned_alloc: a block must go back to _aligned_free.
void* aligned_block(size_t alignment, size_t bytes) {
  return _aligned_malloc(bytes, alignment);
}

void free_aligned_block(void* block) {
  _aligned_free(block);
}

}  // namespace agmpi
