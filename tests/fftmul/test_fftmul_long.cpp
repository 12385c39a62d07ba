// The exact products that the long product tests compare with: the number-theoretic
// transform of support/ntt_oracle.h against schoolbook products.
#include <gtest/gtest.h>

#include <random>

#include "support/fftmul_oracle.h"
#include "support/ntt_oracle.h"

namespace agmpi::test {
namespace {

TEST(NttOracle, AgreesWithSchoolbook) {
  std::mt19937_64 rng(99);
  for (int32_t m : {1, 2, 3, 17, 64, 300}) {
    Num x = make_num(m, 10000, Kind::kRandom, 1, 0, rng);
    Num y = make_num(m + 5, 10000, Kind::kAllMax, 1, 0, rng);
    EXPECT_EQ(ntt_product(x.words.data(), m, y.words.data(), m + 5),
              schoolbook(x.words.data(), m, y.words.data(), m + 5))
        << "m " << m;
    EXPECT_EQ(ntt_product(x.words.data(), m, x.words.data(), m),
              schoolbook(x.words.data(), m, x.words.data(), m))
        << "m " << m;
  }
}

}  // namespace
}  // namespace agmpi::test
