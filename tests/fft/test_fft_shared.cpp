// The FFT shared among workers: every entry gives the single thread's bits. A binary of
// its own, labelled threads, so that the ThreadSanitizer build runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/fft.h"
#include "fft_test_oracle.h"
#include "run/pool.h"

namespace agmpi {
namespace {

using namespace fft_test;

// Shared among workers, every entry gives the single thread's bits: at the largest
// length that stays on the calling thread and above, at powers of two whose transforms
// split stages on one and two levels (and leave blocks of the first and second levels as
// tasks), and at mixed lengths whose rows run whole as tasks or are split themselves.
// The worker counts leave the passes' pieces unevenly shared. The long test takes the
// lengths of more levels.
TEST_P(FftByIsa, SharedAmongWorkersSameBits) {
  const PooledEngines pooled = pooled_engines(GetParam(), {1, 2, 3, 7, 16});
  for (int32_t n :
       {1 << 15, 1 << 16, 1 << 17, 1 << 18, 3 << 14, 3 << 15, 7 << 14, 5 << 16, 3 << 17})
    expect_same_bits_with_pools(GetParam(), pooled, n, 90 + n);
}

// Shared, the forward transform of an input that ends in zeros gives the single thread's
// bits too, at a power of two (its top stage skips the zeros) and at mixed lengths (the
// radix-m stage does).
TEST_P(FftByIsa, SharedZeroTailSameBits) {
  const PooledEngines pooled = pooled_engines(GetParam(), {2, 3, 7, 16});
  std::vector<Engine> engines{Engine{GetParam()}};
  for (const auto& p : pooled) engines.push_back(p->engine);
  for (int32_t n : {1 << 16, 1 << 17, 1 << 18, 3 << 15, 5 << 16})
    for (int32_t zero_from : zero_tails(n))
      expect_zero_tail_same_bits(engines, n, zero_from, 70 + n + zero_from);
}

// Transforms started from inside the tasks of a pass run there on one thread, each on
// its own data, and give the single thread's bits too.
TEST_P(FftByIsa, SharedTransformsInsideTasksSameBits) {
  const test::PooledEngine pooled(Engine{GetParam()}, 4);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  const Engine& engine = pooled.engine;
  const int32_t n = 5 << 15, tasks = 6;
  std::vector<std::vector<double>> alone, inside;
  for (int32_t t = 0; t < tasks; ++t) alone.push_back(random_data(n, 95 + t));
  inside = alone;
  for (std::vector<double>& x : alone) fft_complex(Engine{GetParam()}, n, -1, x.data());
  engine_for(engine, tasks, [&](int32_t t) { fft_complex(engine, n, -1, inside[t].data()); });
  for (int32_t t = 0; t < tasks; ++t)
    EXPECT_EQ(0, std::memcmp(alone[t].data(), inside[t].data(), n * sizeof(double))) << t;
}

INSTANTIATE_TEST_SUITE_P(Isa, FftByIsa, testing::Values(Isa::portable, Isa::avx2), isa_name);

}  // namespace
}  // namespace agmpi
