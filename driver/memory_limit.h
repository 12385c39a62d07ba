// Memory available to a run.
//
// The least of three limits: the machine's physical memory, the memory limit of the
// process's cgroup (a container's), and the address-space limit (RLIMIT_AS) less what
// the process maps already and less the stacks of the worker threads the run will start.
// Under overcommit a run past the first two is killed halfway; past the third its
// buffers or a thread cannot be mapped. Each figure is 0 where it cannot be told.
#pragma once

#include <cstdint>

namespace agmpi {

enum class MemoryLimit {
  kNone,          // no limit can be told
  kMachine,       // the physical memory
  kContainer,     // the cgroup's memory.max (v2) or memory.limit_in_bytes (v1)
  kAddressSpace,  // what RLIMIT_AS leaves for the nine buffers
};

// What a run may have and which limit says so. bytes is 0 with kNone; with
// kAddressSpace it is 0 also when the mappings and the stacks take the whole limit.
struct MemoryAvailable {
  int64_t bytes;
  MemoryLimit limit;
};

// The cgroup a line of /proc/self/cgroup names: the path of "0::<path>" for v2, of a
// line whose controllers include memory for v1. False for any other line and for a path
// that does not fit size.
bool cgroup_path_of_line(const char* line, bool v2, char* path, int32_t size);
// The mount point a line of /proc/self/mounts gives a hierarchy: type cgroup2 for v2,
// type cgroup with the option memory for v1. The root comes out as "" so that
// "<mount point>/<path>" has one slash. False for any other line.
bool cgroup_mount_of_line(const char* line, bool v2, char* mount_point, int32_t size);
// The limit a memory.max or memory.limit_in_bytes holds; 0 for "max", for a value of
// 2^62 or more (v1 writes no limit as about 2^63) and for a text that is no number.
int64_t cgroup_limit_value(const char* text);
// The least limit of the process's cgroup and its ancestors, v2 and v1, 0 for none (Linux);
// root is a folder that stands for "/" ("" for the system itself): the lists come from
// <root>/proc/self/cgroup and <root>/proc/self/mounts, the limits from the hierarchies'
// mount points under root (by default /sys/fs/cgroup and /sys/fs/cgroup/memory).
int64_t cgroup_memory_limit(const char* root);
// The bytes that a field of /proc/self/statm gives: field 0 the pages mapped (VmSize),
// field 1 the pages resident (VmRSS); 0 for a text that is no number there.
int64_t statm_field_bytes(const char* statm, int32_t field, int64_t page_size);
// A stack limit counts at most this much, so that the stacks of kMaxThreads workers
// stay far from overflowing; any larger one exceeds every address-space limit anyway.
inline constexpr int64_t kLargestStackBytes = int64_t{1} << 40;
// The address space each worker thread takes: the pool's std::threads get the C
// library's default stack, the stack limit (RLIMIT_STACK, 0 for unlimited; raised to
// 128 KiB, the least a thread gets) or 8 MiB without one, rounded up to a page, and a
// guard page.
int64_t thread_stack_bytes(int64_t stack_limit, int64_t page_size);
// What the C library's allocator maps beyond the bytes of the blocks a run asks for:
// the heap's top pad and the rounding of each block to pages.
int64_t allocator_slack_bytes(int64_t page_size);
// The address-space limit less mapped, the stacks of the threads - 1 threads a pool of
// threads workers starts and the allocator's slack; not below 0.
int64_t address_space_left(int64_t limit, int64_t mapped, int32_t threads, int64_t stack_bytes,
                           int64_t page_size);
// The least of count limits, kNone ones left out; the earlier one on a tie, {0, kNone}
// when every one is kNone.
MemoryAvailable least_memory(const MemoryAvailable* limits, int32_t count);
// Whether bytes fit what is available; always when nothing can be told.
bool memory_fits(const MemoryAvailable& available, int64_t bytes);
// The words before the bytes in "...; <this> A": "the machine has", "the container
// allows", "the address-space limit allows"; for kNone, with no bytes after them, "they
// cannot be had".
const char* memory_limit_text(MemoryLimit limit);

}  // namespace agmpi
