// The machine's memory and processors on Linux: /proc and the cgroup files, the
// resource limits and the affinity mask.
//
// A run allocates nothing but its promised blocks (tests/driver/test_memory.cpp counts
// them), so the files are read with open and read into buffers on the stack, never
// through stdio.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/platform_machine.h"

namespace agmpi {

namespace {

constexpr int32_t kPathRoom = 4096;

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

int32_t available_processors() {
  // A mask on the stack for machines of up to 16384 processors: the run allocates
  // nothing before its probe. A machine larger still, or a failed call, gets the
  // processors the system has online.
  cpu_set_t sets[16];
  int64_t count = 0;
  if (sched_getaffinity(0, sizeof sets, sets) == 0) {
    count = CPU_COUNT_S(sizeof sets, sets);
  } else {
    count = sysconf(_SC_NPROCESSORS_ONLN);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, kMaxThreads));
}

void* aligned_block(size_t alignment, size_t bytes) {
  return std::aligned_alloc(alignment, bytes);
}

void free_aligned_block(void* block) {
  std::free(block);
}

}  // namespace agmpi
