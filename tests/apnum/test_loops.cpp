// Which build of the word loops the tests in this binary run: test_apnum_portable forces
// the portable one, test_apnum runs the fastest one this processor has.
#include <gtest/gtest.h>

#include "support/test_engine.h"

namespace agmpi::test {
namespace {

TEST(WordLoops, BuildThatRuns) {
#if defined(AGMPI_TEST_PORTABLE)
  EXPECT_EQ(test_engine().isa, Isa::portable);
#else
  EXPECT_EQ(test_engine().isa, simd_best_isa());
#endif
}

}  // namespace
}  // namespace agmpi::test
