// The memory promise: a whole run allocates its worker pool, then the probe array of its
// size rule, then its nine buffers, and nothing else on the heap. This binary replaces malloc and
// its relatives with counting versions (and so counts operator new too), then runs the program
// in-process in a fresh folder.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/pooled_engine.h"
#include "support/program_runner.h"
#include "support/text_stream.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Only while counting is on; the sizes of the first allocations are kept.
bool counting = false;
size_t allocations = 0;
size_t sizes[64];

void note(size_t size) {
  if (!counting) return;
  if (allocations < sizeof sizes / sizeof sizes[0]) sizes[allocations] = size;
  ++allocations;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  note(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  note(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size) {
  *p = memalign(alignment, size);
  return *p == nullptr ? ENOMEM : 0;
}
void* valloc(size_t size) {
  return memalign(4096, size);
}
void* pvalloc(size_t size) {
  return memalign(4096, (size + 4095) & ~size_t{4095});
}
void free(void* p) {
  __libc_free(p);
}
}

namespace agmpi {
namespace {

// The sizes of what pool_create(workers) allocates, counted outside any run: the pool's
// record, its array of threads and what the thread library takes for each thread. The
// holder adds nothing to what pool_create allocates.
std::vector<size_t> pool_allocations(int32_t workers) {
  allocations = 0;
  counting = true;
  const test::PooledEngine pooled(run_best_engine(), workers);
  counting = false;
  EXPECT_NE(pooled.pool, nullptr) << pooled.error;
  return std::vector<size_t>(sizes, sizes + std::min(allocations, sizeof sizes / sizeof sizes[0]));
}

TEST(MemoryPromise, AWholeRunAllocatesThePoolTheProbeAndTheNineBuffersAndNothingElse) {
  // A pool of one worker is its record alone; a run with -t 1 makes none.
  EXPECT_EQ(pool_allocations(1).size(), 1u);
  // Its record, its slots of four workers and the caller's flag for each, the array of
  // three threads, and for each thread the state it starts from (libstdc++'s std::thread)
  // and, on a stack the C library has not used before, the thread's TLS vector; the
  // library keeps the stacks of joined threads for the next ones, so a second pool is the
  // first without those.
  const std::vector<size_t> first4 = pool_allocations(4);
  const std::vector<size_t> again4 = pool_allocations(4);
  EXPECT_LE(first4.size(), 4u + 3u * 2u);
  EXPECT_LE(again4.size(), first4.size());
  struct Case {
    const char* digits;
    const char* threads;
  };
  // A million digits under an emulator costs more than it shows, so the counts stay small.
  for (const Case& c :
       {Case{"1000", "1"}, Case{"100000", "1"}, Case{"1000", "4"}, Case{"100000", "4"}}) {
    const std::string label = std::string(c.digits) + " digits, -t " + c.threads;
    agmpi_test::TempFolder folder;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    // The console streams get their buffers before counting starts.
    static char out_buffer[1 << 16];
    FILE* out = agmpi_test::temporary_file();
    ASSERT_NE(out, nullptr);
    setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    std::fputs("", out);
    const char* argv[] = {"agmpi", "-t", c.threads, c.digits, nullptr};

    allocations = 0;
    counting = true;
    const int status = run_program(4, argv, stdin, out, stderr);
    counting = false;

    ASSERT_EQ(chdir(saved), 0);
    std::rewind(out);
    int nfft = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) std::sscanf(line, "nfft= %d", &nfft);
    std::fclose(out);
    EXPECT_EQ(status, kExitOk) << label;
    ASSERT_LE(allocations, sizeof sizes / sizeof sizes[0]) << label;
    // First what pool_create alone allocates (nothing with -t 1, which starts no pool),
    // then the probe and the nine buffers, and nothing more.
    size_t before = 0;
    if (std::string(c.threads) != "1") {
      for (const std::vector<size_t>* made : {&first4, &again4}) {
        if (allocations >= made->size() && std::equal(made->begin(), made->end(), sizes)) {
          before = made->size();
          break;
        }
      }
      ASSERT_GT(before, 0u) << label << ": the first allocations are not the pool's";
    }
    ASSERT_EQ(allocations, before + 10) << label;
    const size_t* const run = sizes + before;
    const int32_t probe = probe_length_for(std::atoi(c.digits));
    EXPECT_EQ(static_cast<int64_t>(run[0]), fft_array_bytes(probe)) << "the probe";
    const int32_t n = nfft + 2;
    for (int i = 1; i < 7; ++i) {
      EXPECT_EQ(static_cast<int64_t>(run[i]), number_block_bytes(n)) << "buffer " << i;
    }
    for (int i = 7; i < 10; ++i) {
      EXPECT_EQ(static_cast<int64_t>(run[i]), fft_array_bytes(nfft)) << "buffer " << i;
    }
    // The probe is gone before the buffers come, and is smaller than they are together.
    EXPECT_LT(fft_array_bytes(probe), run_buffer_bytes(nfft)) << label;
  }
}

}  // namespace
}  // namespace agmpi
