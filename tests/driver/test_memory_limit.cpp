// The memory available to a run: the cgroup limit read from fixture folders that stand
// for "/", the parsing of the lines and files it reads, and the choice of the least
// limit with the words that name it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/temp_folder.h"

namespace agmpi {
namespace {

namespace fs = std::filesystem;

// 64 bits wide, because products such as 16384 * kMiB (2^34) below do not fit in 32.
constexpr int64_t kMiB = int64_t{1} << 20;
// 2^63 - 4096, the largest multiple of a 4 KiB page below 2^63, which a v1 hierarchy shows when no
// limit is set. The line end is kept as the kernel writes it.
constexpr const char* kNoLimitV1 = "9223372036854771712\n";

struct FixtureFile {
  const char* path;  // under the fixture's root
  const char* text;
};

// One simulated system and the bytes cgroup_memory_limit must find in it. A limit of 0 means that
// no limit was found, not that no memory is allowed.
struct CgroupCase {
  const char* what;
  const char* cgroup;  // /proc/self/cgroup; null for none
  const char* mounts;  // /proc/self/mounts; null for none (the default mount points)
  std::vector<FixtureFile> files;
  int64_t limit;
};

// The cgroup files are Linux's; Windows has no cgroup_memory_limit.
#ifndef _WIN32
TEST(CgroupLimit, IsTheLeastLimitOnThePathFromTheProcessCgroupToTheRoot) {
  // The limits are compared along the whole path, so the first case gives the parent's 536870912
  // although the cgroup itself allows 2147483648. A level without a file, or with a text that is
  // no number, is passed over and the walk goes on upwards: /docker/0123abcd has no folder here,
  // and the limit comes from the top. The files holding 1000 are decoys in places that must not be
  // read for their case; since 1000 is lower than the right answers, a result of 1000 shows that
  // the wrong mount or hierarchy was used.
  const std::vector<CgroupCase> cases = {
      {"v2, the parent lower than the cgroup",
       "0::/user.slice/run.scope\n",
       nullptr,
       {{"sys/fs/cgroup/user.slice/run.scope/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "536870912\n"}},
       536870912},
      {"v2, the cgroup lower than its parent, the top without a file",
       "0::/user.slice/run.scope\n",
       nullptr,
       {{"sys/fs/cgroup/user.slice/run.scope/memory.max", "268435456\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "536870912\n"}},
       268435456},
      {"v2, max at every level",
       "0::/a/b\n",
       nullptr,
       {{"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/memory.max", "max\n"},
        {"sys/fs/cgroup/memory.max", "max\n"}},
       0},
      {"v2, the cgroup's own file missing, its parent's read",
       "0::/a/b\n",
       nullptr,
       {{"sys/fs/cgroup/a/b/cgroup.procs", ""}, {"sys/fs/cgroup/a/memory.max", "300000000\n"}},
       300000000},
      {"v2, a host path that the container's mount does not have",
       "0::/docker/0123abcd\n",
       nullptr,
       {{"sys/fs/cgroup/memory.max", "1073741824\n"}},
       1073741824},
      {"v2, a text that is no number left out",
       "0::/a\n",
       nullptr,
       {{"sys/fs/cgroup/a/memory.max", "a lot\n"}, {"sys/fs/cgroup/memory.max", "700000000\n"}},
       700000000},
      {"v2 mounted where the mounts say, a blank in its name",
       "0::/a\n",
       "cgroup2 /cg/my\\040tree cgroup2 rw,nosuid 0 0\n",
       {{"cg/my tree/a/memory.max", "400000000\n"}, {"sys/fs/cgroup/a/memory.max", "1000\n"}},
       400000000},
      {"v1, the memory hierarchy where the mounts say",
       "12:pids:/\n4:cpu,memory:/batch/job\n1:name=systemd:/\n0::/\n",
       "sysfs /sys sysfs rw 0 0\n"
       "cgroup /sys/fs/cgroup/pids cgroup rw,pids 0 0\n"
       "cgroup /sys/fs/cgroup/cpu,memory cgroup rw,nosuid,cpu,memory 0 0\n",
       {{"sys/fs/cgroup/cpu,memory/batch/job/memory.limit_in_bytes", "805306368\n"},
        {"sys/fs/cgroup/cpu,memory/batch/memory.limit_in_bytes", kNoLimitV1},
        {"sys/fs/cgroup/cpu,memory/memory.limit_in_bytes", kNoLimitV1},
        {"sys/fs/cgroup/memory/batch/job/memory.limit_in_bytes", "1000\n"}},
       805306368},
      {"v1, a parent lower than the cgroup",
       "4:memory:/batch/job\n",
       nullptr,
       {{"sys/fs/cgroup/memory/batch/job/memory.limit_in_bytes", "805306368\n"},
        {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "209715200\n"}},
       209715200},
      {"v1 without a limit",
       "4:memory:/batch\n",
       nullptr,
       {{"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", kNoLimitV1},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", kNoLimitV1}},
       0},
      {"both hierarchies, the memory controller in v1",
       "4:memory:/x\n0::/\n",
       "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"
       "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\n",
       {{"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "104857600\n"},
        {"sys/fs/cgroup/memory.max", "1000\n"}},
       104857600},
      {"no /proc/self/cgroup", nullptr, nullptr, {{"sys/fs/cgroup/memory.max", "1000\n"}}, 0},
      {"no limit files at all", "0::/a\n4:memory:/a\n", nullptr, {}, 0},
  };
  for (const CgroupCase& c : cases) {
    // Each case needs an empty root: sys/fs/cgroup/memory.max and other paths recur, and a file
    // left from an earlier case could supply a lower limit.
    agmpi_test::TempFolder root;
    fs::create_directories(root.file("proc/self"));
    // A null leaves the file absent, which is itself a case; an empty file would test something
    // else.
    if (c.cgroup != nullptr) agmpi_test::write_file(root.file("proc/self/cgroup"), c.cgroup);
    if (c.mounts != nullptr) agmpi_test::write_file(root.file("proc/self/mounts"), c.mounts);
    for (const FixtureFile& f : c.files) {
      // Writing a file does not make its folders, and the cases nest them to different depths.
      fs::create_directories(fs::path(root.file(f.path)).parent_path());
      agmpi_test::write_file(root.file(f.path), f.text);
    }
    EXPECT_EQ(cgroup_memory_limit(root.path().c_str()), c.limit) << c.what;
  }
}
#endif

TEST(CgroupLimit, LinesAndValuesParse) {
  // Serves both tables below, the lines of /proc/self/cgroup and those of /proc/self/mounts; v2
  // says which hierarchy is asked for, so the same line can be right for one and refused for the
  // other.
  struct LineCase {
    const char* line;
    bool v2;
    const char* path;  // null when the line names no cgroup of that hierarchy
  };
  // Only the first two colons separate fields, so "/with:colon" comes back whole. In v1 the
  // controller must match an entire name of the comma list: memory counts between cpu and io,
  // memoryx does not. An empty path after "0::" is refused.
  const LineCase lines[] = {
      {"0::/user.slice/a.scope", true, "/user.slice/a.scope"},
      {"0::/", true, "/"},
      {"0::/with:colon", true, "/with:colon"},
      {"0::/a", false, nullptr},
      {"4:memory:/m", false, "/m"},
      {"4:memory:/m", true, nullptr},
      {"3:cpu,memory,io:/x", false, "/x"},
      {"5:memoryx:/y", false, nullptr},
      {"1:name=systemd:/", false, nullptr},
      {"0::", true, nullptr},
      {"garbage", true, nullptr},
  };
  for (const LineCase& c : lines) {
    // The buffer is compared only after a success; what it holds after a refusal is not part of
    // the contract tested here.
    char path[64] = "untouched";
    const bool found = cgroup_path_of_line(c.line, c.v2, path, sizeof path);
    EXPECT_EQ(found, c.path != nullptr) << c.line << (c.v2 ? " v2" : " v1");
    if (c.path != nullptr && found) {
      EXPECT_STREQ(path, c.path) << c.line;
    }
  }
  // "/longer" needs 8 bytes with its terminator. The call must fail rather than cut the path,
  // since a shortened path could name another cgroup.
  char small[4];
  EXPECT_FALSE(cgroup_path_of_line("0::/longer", true, small, sizeof small));

  // A mount at "/" gives an empty text, so a cgroup path with its leading slash can follow without
  // doubling it. The tmpfs line shows that the option memory is not enough without the type
  // cgroup, and the cpu line that the type is not enough without the option. The kernel writes a
  // blank in a mount point as the octal escape \040, which must be turned back before the path is
  // opened.
  const LineCase mounts[] = {
      {"cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev 0 0", true, "/sys/fs/cgroup"},
      {"cgroup2 / cgroup2 rw 0 0", true, ""},
      {"cgroup2 /sys/fs/cgroup cgroup2 rw 0 0", false, nullptr},
      {"cgroup /sys/fs/cgroup/memory cgroup rw,relatime,memory 0 0", false,
       "/sys/fs/cgroup/memory"},
      {"cgroup /sys/fs/cgroup/memory cgroup rw,relatime,memory 0 0", true, nullptr},
      {"cgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0", false, nullptr},
      {"tmpfs /sys/fs/cgroup tmpfs rw,memory 0 0", false, nullptr},
      {"cgroup2 /a\\040b cgroup2 rw 0 0", true, "/a b"},
  };
  for (const LineCase& c : mounts) {
    char point[64] = "untouched";
    const bool found = cgroup_mount_of_line(c.line, c.v2, point, sizeof point);
    EXPECT_EQ(found, c.path != nullptr) << c.line << (c.v2 ? " v2" : " v1");
    if (c.path != nullptr && found) {
      EXPECT_STREQ(point, c.path) << c.line;
    }
  }

  struct ValueCase {
    const char* text;
    int64_t value;
  };
  // 0 stands for no limit and also for a text that cannot be used. 2^62 - 1 still counts as a
  // limit, while the values just under 2^63 do not, whichever page size rounded them. A number too
  // long for 64 bits gives 0 instead of wrapping, and "12k" is refused as a whole, not read as 12.
  const ValueCase values[] = {
      {"max\n", 0},
      {"536870912\n", 536870912},
      {"536870912", 536870912},
      {kNoLimitV1, 0},
      {"9223372036854710272\n", 0},  // v1's no limit with 64 KiB pages
      {"4611686018427387903\n", (int64_t{1} << 62) - 1},
      {"99999999999999999999999999\n", 0},
      {"12k\n", 0},
      {"", 0},
  };
  for (const ValueCase& c : values) EXPECT_EQ(cgroup_limit_value(c.text), c.value) << c.text;

  // Fields are counted from 0 and hold pages, so field 0 is 1631 * 4096 = 6680576 bytes.
  EXPECT_EQ(statm_field_bytes("1631 250 200 10 0 120 0\n", 0, 4096), int64_t{1631} * 4096);
  EXPECT_EQ(statm_field_bytes("1631 250 200 10 0 120 0\n", 1, 4096), int64_t{250} * 4096);
  EXPECT_EQ(statm_field_bytes("", 0, 4096), 0);
  // The line has a field 0 but no field 1; a missing field gives 0, as an empty text does.
  EXPECT_EQ(statm_field_bytes("1631", 1, 4096), 0);
}

// The system tells some limit, and one a run of the smallest count fits.
TEST(MemoryAvailable, TheSystemTellsALimitThatASmallRunFits) {
  const MemoryAvailable available = memory_available(1);
  // Checked first because memory_fits accepts any size under kNone, which would make the next line
  // pass without showing anything.
  EXPECT_NE(available.limit, MemoryLimit::kNone);
  EXPECT_TRUE(memory_fits(available, run_buffer_bytes(256))) << available.bytes;
}

TEST(MemoryAvailable, IsTheLeastLimitAndNamesIt) {
  constexpr MemoryLimit kNone = MemoryLimit::kNone;
  constexpr MemoryLimit kMachine = MemoryLimit::kMachine;
  constexpr MemoryLimit kContainer = MemoryLimit::kContainer;
  constexpr MemoryLimit kAddress = MemoryLimit::kAddressSpace;
  struct Case {
    std::vector<MemoryAvailable> limits;
    MemoryAvailable least;
  };
  // An entry of kNone is skipped although its 0 bytes would be the least, whereas 0 bytes under a
  // named limit win. Of equal limits the earlier one is named: 512 MiB for both machine and
  // container gives the machine. No entries at all give the same answer as entries of kNone alone.
  const Case cases[] = {
      {{{16384 * kMiB, kMachine}, {4096 * kMiB, kContainer}, {1024 * kMiB, kAddress}},
       {1024 * kMiB, kAddress}},
      {{{16384 * kMiB, kMachine}, {512 * kMiB, kContainer}, {1024 * kMiB, kAddress}},
       {512 * kMiB, kContainer}},
      {{{256 * kMiB, kMachine}, {512 * kMiB, kContainer}, {1024 * kMiB, kAddress}},
       {256 * kMiB, kMachine}},
      // Stacks that take the whole address space leave 0, which binds.
      {{{16384 * kMiB, kMachine}, {0, kAddress}}, {0, kAddress}},
      {{{0, kNone}, {512 * kMiB, kContainer}}, {512 * kMiB, kContainer}},
      {{{512 * kMiB, kMachine}, {512 * kMiB, kContainer}}, {512 * kMiB, kMachine}},
      {{{0, kNone}, {0, kNone}}, {0, kNone}},
      {{}, {0, kNone}},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be null, so least_memory must go by the count of 0 before it
    // reads an entry.
    const MemoryAvailable least =
        least_memory(c.limits.data(), static_cast<int32_t>(c.limits.size()));
    EXPECT_EQ(least.bytes, c.least.bytes) << c.limits.size() << " limits";
    EXPECT_EQ(least.limit, c.least.limit) << c.least.bytes;
  }

  EXPECT_STREQ(memory_limit_text(kMachine), "the machine has");
  EXPECT_STREQ(memory_limit_text(kContainer), "the container allows");
  EXPECT_STREQ(memory_limit_text(kAddress), "the address-space limit allows");
  EXPECT_STREQ(memory_limit_text(kNone), "they cannot be had");

  // Without a limit even 2^40 bytes fit. With one, the bound is inclusive: 1000 of 1000 fit and
  // 1001 do not.
  EXPECT_TRUE(memory_fits({0, kNone}, int64_t{1} << 40));
  EXPECT_TRUE(memory_fits({1000, kContainer}, 1000));
  EXPECT_FALSE(memory_fits({1000, kContainer}, 1001));
  EXPECT_FALSE(memory_fits({0, kAddress}, 1));
}

TEST(MemoryAvailable, TheAddressSpaceLeavesRoomForTheMappingsAndEveryWorkersStack) {
  // A fixed page size, not the system's, keeps the expected numbers the same on machines with
  // larger pages.
  constexpr int64_t kPage = 4096;
  struct StackCase {
    int64_t limit;  // RLIMIT_STACK, 0 for unlimited
    int64_t bytes;
  };
  // An unlimited stack is taken as 8 MiB, and 100 bytes are raised to the minimum of 131072. Other
  // sizes are rounded up to whole pages: 200000 becomes 49 pages, 200704 bytes, while 1024000000
  // is already 250000 pages. One page more is added in each case.
  const StackCase stacks[] = {
      {8 * kMiB, 8 * kMiB + kPage},
      {0, 8 * kMiB + kPage},
      {100, 131072 + kPage},
      {200000, 200704 + kPage},
      {int64_t{1024000000}, int64_t{1024000000} + kPage},
  };
  for (const StackCase& c : stacks)
    EXPECT_EQ(thread_stack_bytes(c.limit, kPage), c.bytes) << c.limit;

  // Only bounds are tested, so the allowance can be tuned between 128 KiB plus nine pages (167936
  // bytes) and 1 MiB without changing the table below, which takes slack from the same function.
  const int64_t slack = allocator_slack_bytes(kPage);
  EXPECT_GE(slack, 128 * 1024 + 9 * kPage);
  EXPECT_LT(slack, kMiB);
  const int64_t limit = 1024 * kMiB;
  const int64_t stack = thread_stack_bytes(8 * kMiB, kPage);
  struct LeftCase {
    int64_t mapped;
    int32_t threads;
    int64_t left;
  };
  // Stacks are subtracted for one thread fewer than given, 7 for 8 threads and none for 1. With
  // 1000 MiB mapped only 24 MiB remain, less than the 7 stacks of over 8 MiB, and the result stops
  // at 0 instead of going negative. With everything mapped, the slack alone would take it below 0.
  const LeftCase lefts[] = {
      {100 * kMiB, 1, limit - 100 * kMiB - slack},
      {100 * kMiB, 2, limit - 100 * kMiB - stack - slack},
      {100 * kMiB, 8, limit - 100 * kMiB - 7 * stack - slack},
      {1000 * kMiB, 8, 0},
      {limit, 1, 0},
  };
  for (const LeftCase& c : lefts) {
    EXPECT_EQ(address_space_left(limit, c.mapped, c.threads, stack, kPage), c.left)
        << c.mapped << " mapped, " << c.threads << " threads";
  }
}

}  // namespace
}  // namespace agmpi
