// The Newton iterations on an engine whose workers share out every pass: the square
// root and the reciprocal come out word for word as on one thread, at a power of two
// and at a mixed length long enough for the transforms, the frequency-domain pass, the
// conversions and the word loops to split. A binary of its own, labelled threads, so
// that the ThreadSanitizer build runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "newton/newton.h"
#include "support/newton_test_util.h"
#include "support/pooled_engine.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

using newton_test::Array;
using newton_test::Number;

struct Results {
  std::vector<int16_t> root, inverse;
  int32_t root_exponent, inverse_exponent;
};

// sqrt(2) and 1/3 at nfft L, radix 10000, on the given engine.
Results iterate(const MulEngine& engine, int32_t L) {
  const int32_t n = L + 2;
  Number x(n), y(n), z(n), t(n), u(n);
  Array fa(n), fb(n);
  std::vector<int16_t> two(static_cast<size_t>(n), 0);
  two[0] = 2;
  x.set(1, 0, two);
  Results r;
  EXPECT_EQ(apn_sqrt(engine, n, 10000, *x, *y, *z, *t, L, fa.view(), fb.view()), 0);
  r.root = y.words(n);
  r.root_exponent = y->exponent;
  std::vector<int16_t> three(static_cast<size_t>(n), 0);
  three[0] = 3;
  x.set(1, 0, three);
  EXPECT_EQ(apn_inverse(engine, n, 10000, *x, *y, *t, *u, L, fa.view(), fb.view()), 0);
  r.inverse = y.words(n);
  r.inverse_exponent = y->exponent;
  return r;
}

TEST(NewtonShared, EveryWorkerCountGivesTheWordsOfOne) {
  for (int32_t L : {5 << 14, 1 << 17}) {
    const Results one = iterate(MulEngine(test::test_engine()), L);
    for (int32_t workers : {2, 3, 7, 16}) {
      const test::PooledEngine pooled(test::test_engine(), workers);
      ASSERT_NE(pooled.pool, nullptr) << pooled.error;
      const Results shared = iterate(MulEngine(pooled.engine), L);
      EXPECT_TRUE(shared.root == one.root) << "sqrt, L " << L << ", " << workers << " workers";
      EXPECT_EQ(shared.root_exponent, one.root_exponent);
      EXPECT_TRUE(shared.inverse == one.inverse) << "1/3, L " << L << ", " << workers << " workers";
      EXPECT_EQ(shared.inverse_exponent, one.inverse_exponent);
    }
  }
}

}  // namespace
}  // namespace agmpi
