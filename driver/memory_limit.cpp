// The memory a run may have: the least of the machine's physical memory, the memory
// limit of the process's cgroup and what its address-space limit leaves. Under Linux's
// overcommit an allocation beyond the first two succeeds and the run is killed halfway
// (by the OOM killer when the cgroup's limit is reached); beyond the third the nine
// buffers or a worker's stack cannot be mapped after the probe has run. The driver
// compares the nine buffers with the least of them and refuses, before anything is
// computed, a count that cannot fit.
//
// A run allocates nothing but its promised blocks (tests/driver/test_memory.cpp counts
// them), so the files are read with open and read into buffers on the stack, never
// through stdio.
#include "driver/memory_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace agmpi {

namespace {

constexpr int32_t kPathRoom = 4096;

// The stack counted for a thread when the stack limit is unlimited: 8 MiB, the usual
// default limit, which is more than the 2 MiB glibc then gives a thread on x86-64, so
// that the figure errs on the safe side.
constexpr int64_t kUnlimitedStackBytes = int64_t{8} << 20;
// The least stack glibc gives a thread, PTHREAD_STACK_MIN, at its largest among the
// build's targets (64-bit ARM's; x86-64's is 16 KiB): a smaller stack limit is raised
// to it.
constexpr int64_t kLeastStackBytes = 131072;
// A stack limit counts at most this much, so that the stacks of kMaxThreads workers
// stay far from overflowing; any larger one exceeds every address-space limit anyway.
constexpr int64_t kLargestStackBytes = int64_t{1} << 40;
// A value from this one up is no limit: cgroup v1 writes "no limit" as the largest
// multiple of the page size below 2^63, and no machine has 2^62 bytes.
constexpr int64_t kNoCgroupLimit = int64_t{1} << 62;

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The first size - 1 bytes of a file, zero-terminated; false when it cannot be opened
// or read.
bool read_small_file(const char* path, char* text, int32_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int32_t used = 0;
  bool failed = false;
  while (used < size - 1) {
    const ssize_t got = read(fd, text + used, static_cast<size_t>(size - 1 - used));
    if (got < 0 && errno == EINTR) continue;
    failed = got < 0;
    if (got <= 0) break;
    used += static_cast<int32_t>(got);
  }
  close(fd);
  text[used] = '\0';
  return !failed;
}

// on_line(line) for every line of a file, zero-terminated without its end. A line longer
// than the reader's room is skipped: none of the lines looked for is that long, and
// /proc/self/mounts can hold thousands of others. False when the file cannot be opened.
template <class OnLine>
bool scan_lines(const char* path, OnLine&& on_line) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kPathRoom + 1];
  size_t used = 0;
  bool skipping = false;
  for (;;) {
    const ssize_t got = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without its end.
      buffer[used] = '\0';
      if (used > 0 && !skipping) on_line(static_cast<const char*>(buffer));
      break;
    }
    used += static_cast<size_t>(got);
    char* start = buffer;
    char* const end = buffer + used;
    for (char* nl = nullptr;
         (nl = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)))) !=
         nullptr;
         start = nl + 1) {
      *nl = '\0';
      if (!skipping) on_line(static_cast<const char*>(start));
      skipping = false;
    }
    used = static_cast<size_t>(end - start);
    std::memmove(buffer, start, used);
    if (used == sizeof buffer - 1) {
      skipping = true;
      used = 0;
    }
  }
  close(fd);
  return true;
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

// The least limit of the cgroup at path and of its ancestors, read from file (memory.max
// or memory.limit_in_bytes) in their folders under folder, the hierarchy's mount; 0
// when none holds one. A parent's limit binds its children, so every level counts. A
// missing folder is skipped: in a container without a cgroup namespace
// /proc/self/cgroup names the path on the host while the mount shows the container's
// own cgroup at its root, which the walk reaches last.
int64_t least_limit_on_path(const char* folder, const char* path, const char* file) {
  char level[kPathRoom];
  if (std::strlen(path) >= sizeof level) return 0;
  std::strcpy(level, path);
  int64_t least = 0;
  for (;;) {
    const bool top = std::strcmp(level, "/") == 0;
    char name[2 * kPathRoom + 64];
    const int written = std::snprintf(name, sizeof name, "%s%s/%s", folder, top ? "" : level, file);
    char text[64];
    if (written > 0 && written < static_cast<int>(sizeof name) &&
        read_small_file(name, text, sizeof text)) {
      const int64_t limit = cgroup_limit_value(text);
      if (limit > 0 && (least == 0 || limit < least)) least = limit;
    }
    if (top) break;
    char* const slash = std::strrchr(level, '/');
    if (slash == nullptr) break;
    if (slash == level) {
      level[1] = '\0';
    } else {
      *slash = '\0';
    }
  }
  return least;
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

int64_t cgroup_memory_limit(const char* root) {
  char name[kPathRoom + 64];
  char v2_path[kPathRoom] = "";
  char v1_path[kPathRoom] = "";
  std::snprintf(name, sizeof name, "%s/proc/self/cgroup", root);
  const bool listed = scan_lines(name, [&](const char* line) {
    char path[kPathRoom];
    if (v2_path[0] == '\0' && cgroup_path_of_line(line, true, path, sizeof path)) {
      std::strcpy(v2_path, path);
    }
    if (v1_path[0] == '\0' && cgroup_path_of_line(line, false, path, sizeof path)) {
      std::strcpy(v1_path, path);
    }
  });
  if (!listed) return 0;
  // Where the hierarchies are mounted, by default where systemd and container runtimes
  // mount them.
  char v2_mount[kPathRoom] = "/sys/fs/cgroup";
  char v1_mount[kPathRoom] = "/sys/fs/cgroup/memory";
  bool v2_found = false;
  bool v1_found = false;
  std::snprintf(name, sizeof name, "%s/proc/self/mounts", root);
  scan_lines(name, [&](const char* line) {
    char point[kPathRoom];
    if (!v2_found && cgroup_mount_of_line(line, true, point, sizeof point)) {
      std::strcpy(v2_mount, point);
      v2_found = true;
    }
    if (!v1_found && cgroup_mount_of_line(line, false, point, sizeof point)) {
      std::strcpy(v1_mount, point);
      v1_found = true;
    }
  });
  // A machine with both hierarchies has the memory controller in at most one of them;
  // the other holds no limit files, so the least of both is the one that binds.
  int64_t least = 0;
  const struct {
    const char* path;
    const char* mount;
    const char* file;
  } hierarchies[] = {{v2_path, v2_mount, "memory.max"},
                     {v1_path, v1_mount, "memory.limit_in_bytes"}};
  for (const auto& h : hierarchies) {
    if (h.path[0] == '\0') continue;
    char folder[2 * kPathRoom];
    const int written = std::snprintf(folder, sizeof folder, "%s%s", root, h.mount);
    if (written <= 0 || written >= static_cast<int>(sizeof folder)) continue;
    const int64_t limit = least_limit_on_path(folder, h.path, h.file);
    if (limit > 0 && (least == 0 || limit < least)) least = limit;
  }
  return least;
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

MemoryAvailable memory_available(int32_t threads) {
  MemoryAvailable limits[3] = {};
  int32_t count = 0;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  const int64_t page = page_size > 0 ? page_size : 4096;
  if (pages > 0 && page_size > 0) {
    limits[count++] = {int64_t{pages} * int64_t{page_size}, MemoryLimit::kMachine};
  }
  char statm[128];
  const bool have_statm = read_small_file("/proc/self/statm", statm, sizeof statm);
  // The container counts what the process already holds resident (its code, the
  // libraries, the probe's pages) against the same limit as the buffers.
  const int64_t container = cgroup_memory_limit("");
  if (container > 0) {
    const int64_t resident = have_statm ? statm_field_bytes(statm, 1, page) : 0;
    limits[count++] = {std::max<int64_t>(container - resident, 0), MemoryLimit::kContainer};
  }
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const int64_t mapped = have_statm ? statm_field_bytes(statm, 0, page) : 0;
    rlimit stack{};
    int64_t stack_limit = 0;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
      stack_limit = static_cast<int64_t>(std::min<rlim_t>(stack.rlim_cur, kLargestStackBytes));
    }
    const auto limit = static_cast<int64_t>(std::min<rlim_t>(as.rlim_cur, INT64_MAX));
    limits[count++] = {
        address_space_left(limit, mapped, threads, thread_stack_bytes(stack_limit, page), page),
        MemoryLimit::kAddressSpace};
  }
  return least_memory(limits, count);
}

}  // namespace agmpi
