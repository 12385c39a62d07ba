// The memory a run may have: the least of the machine's physical memory, the memory
// limit of the process's cgroup and what its address-space limit leaves. Under Linux's
// overcommit an allocation beyond the first two succeeds and the run is killed halfway
// (by the OOM killer when the cgroup's limit is reached); beyond the third the nine
// buffers or a worker's stack cannot be mapped after the probe has run. The driver
// compares the nine buffers with the least of them and refuses, before anything is
// computed, a count that cannot fit.
//
// This file holds what the figures are made of; the system's own queries stand in
// platform_machine_linux.cpp and platform_machine_windows.cpp.
#include "driver/memory_limit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace agmpi {

namespace {

// The stack counted for a thread when the stack limit is unlimited: 8 MiB, the usual
// default limit, which is more than the 2 MiB glibc then gives a thread on x86-64, so
// that the figure errs on the safe side.
constexpr int64_t kUnlimitedStackBytes = int64_t{8} << 20;
// The least stack glibc gives a thread, PTHREAD_STACK_MIN, at its largest among the
// build's targets (64-bit ARM's; x86-64's is 16 KiB): a smaller stack limit is raised
// to it.
constexpr int64_t kLeastStackBytes = 131072;
// A value from this one up is no limit: cgroup v1 writes "no limit" as the largest
// multiple of the page size below 2^63, and no machine has 2^62 bytes.
constexpr int64_t kNoCgroupLimit = int64_t{1} << 62;

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Whether a comma-separated list holds item.
bool list_holds(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The next blank-separated field of a mounts line; empty at the end.
std::string_view next_field(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  return std::string_view(start, static_cast<size_t>(p - start));
}

}  // namespace

bool cgroup_path_of_line(const char* line, bool v2, char* path, int32_t size) {
  // "<hierarchy id>:<controllers>:<path>"; the v2 hierarchy is "0::<path>".
  const char* const first = std::strchr(line, ':');
  if (first == nullptr) return false;
  const char* const second = std::strchr(first + 1, ':');
  if (second == nullptr) return false;
  const std::string_view id(line, static_cast<size_t>(first - line));
  const std::string_view controllers(first + 1, static_cast<size_t>(second - first - 1));
  if (v2 ? id != "0" || !controllers.empty() : !list_holds(controllers, "memory")) return false;
  const char* const p = second + 1;
  const size_t length = std::strlen(p);
  if (*p != '/' || length >= static_cast<size_t>(size)) return false;
  std::memcpy(path, p, length + 1);
  return true;
}

bool cgroup_mount_of_line(const char* line, bool v2, char* mount_point, int32_t size) {
  // "<source> <mount point> <type> <options> <dump> <pass>", blanks in the mount point
  // written as octal escapes (\040).
  const char* p = line;
  next_field(p);
  const std::string_view point = next_field(p);
  const std::string_view type = next_field(p);
  const std::string_view options = next_field(p);
  if (point.empty() || point[0] != '/') return false;
  if (v2 ? type != "cgroup2" : type != "cgroup" || !list_holds(options, "memory")) return false;
  int32_t used = 0;
  for (size_t i = 0; i < point.size(); ++i) {
    char c = point[i];
    if (c == '\\' && i + 3 < point.size() && is_octal(point[i + 1]) && is_octal(point[i + 2]) &&
        is_octal(point[i + 3])) {
      c = static_cast<char>((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 +
                            (point[i + 3] - '0'));
      i += 3;
    }
    if (used + 1 >= size) return false;
    mount_point[used++] = c;
  }
  // The root is written as no folder, so that "<mount point>/<path>" stays one slash.
  if (used == 1) used = 0;
  mount_point[used] = '\0';
  return true;
}

int64_t cgroup_limit_value(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  // Saturated at the value that means none, so that no count of digits overflows it;
  // "max" (v2's none) is no number and gives 0 as well.
  int64_t value = 0;
  const char* const digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int64_t digit = *p - '0';
    value = value > (kNoCgroupLimit - digit) / 10 ? kNoCgroupLimit : value * 10 + digit;
  }
  if (p == digits) return 0;
  while (is_space(*p)) ++p;
  return *p == '\0' && value < kNoCgroupLimit ? value : 0;
}

int64_t statm_field_bytes(const char* statm, int32_t field, int64_t page_size) {
  // The first field is the pages mapped (VmSize of /proc/self/status), the second the
  // pages resident (VmRSS).
  const char* p = statm;
  for (int32_t f = 0; f < field; ++f) {
    while (*p >= '0' && *p <= '9') ++p;
    while (*p == ' ') ++p;
  }
  int64_t pages = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pages = std::min<int64_t>(pages * 10 + (*p - '0'), INT64_MAX / 65536);
  }
  return p == digits ? 0 : pages * page_size;
}

int64_t thread_stack_bytes(int64_t stack_limit, int64_t page_size) {
  // std::thread takes glibc's default attributes, whose stack is the stack limit (raised
  // to the least stack and rounded up to a page) or, with none, a fixed size; the guard
  // page below it is mapped with it.
  int64_t bytes = stack_limit > 0 ? std::clamp(stack_limit, kLeastStackBytes, kLargestStackBytes)
                                  : kUnlimitedStackBytes;
  bytes = (bytes + page_size - 1) / page_size * page_size;
  return bytes + page_size;
}

int64_t allocator_slack_bytes(int64_t page_size) {
  // glibc's heap grows by its top pad, 128 KiB, beyond a block it takes with brk (after
  // the probe is freed its mmap threshold rises above the buffers, which then come from
  // the heap); a block it maps by itself takes up to a page more than its bytes. Sixteen
  // pages cover the nine buffers and the pool's small records with their rounding.
  return (int64_t{128} << 10) + 16 * page_size;
}

int64_t address_space_left(int64_t limit, int64_t mapped, int32_t threads, int64_t stack_bytes,
                           int64_t page_size) {
  // The pool starts threads - 1 threads; the calling thread's stack is among the mapped.
  const int64_t stacks = int64_t{std::max(threads - 1, 0)} * stack_bytes;
  return std::max<int64_t>(limit - mapped - stacks - allocator_slack_bytes(page_size), 0);
}

MemoryAvailable least_memory(const MemoryAvailable* limits, int32_t count) {
  MemoryAvailable least{0, MemoryLimit::kNone};
  for (int32_t i = 0; i < count; ++i) {
    if (limits[i].limit == MemoryLimit::kNone) continue;
    if (least.limit == MemoryLimit::kNone || limits[i].bytes < least.bytes) least = limits[i];
  }
  return least;
}

bool memory_fits(const MemoryAvailable& available, int64_t bytes) {
  return available.limit == MemoryLimit::kNone || bytes <= available.bytes;
}

const char* memory_limit_text(MemoryLimit limit) {
  switch (limit) {
    case MemoryLimit::kNone:
      return "they cannot be had";
    case MemoryLimit::kMachine:
      return "the machine has";
    case MemoryLimit::kContainer:
      return "the container allows";
    case MemoryLimit::kAddressSpace:
      return "the address-space limit allows";
  }
  return "it can have";
}

}  // namespace agmpi
