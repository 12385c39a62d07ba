// Which build of the word loops the tests in this binary run: test_apnum_portable runs
// the portable one, test_apnum the AVX2 one wherever the processor has it.
#include <gtest/gtest.h>

#include "apnum/apnum_words.h"

namespace agmpi::test {
namespace {

TEST(WordLoops, BuildThatRuns) {
#if defined(AGMPI_APNUM_TEST_PORTABLE)
  EXPECT_FALSE(apn_word_loops_avx2());
#elif defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(apn_word_loops_avx2(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(apn_word_loops_avx2());
#endif
}

}  // namespace
}  // namespace agmpi::test
