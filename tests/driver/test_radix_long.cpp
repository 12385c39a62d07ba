// The radix rule held against real products at the longer transform lengths, and exact
// products at radix 10000 at the largest lengths that the rule still gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "radix_property.h"
#include "support/fftmul_oracle.h"
#include "support/ntt_oracle.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const MulEngine engine(test_engine());

TEST(RadixForErrorLong, MarginCoversRealProductsFrom2To17To2To20) {
  const double share = radix_test::check_rule_covers_products(engine, 17, 20);
  std::cout << "[ info ] largest round-off measured: " << share << " of the margin\n";
}

// Runs op (a square when y is null) at length N with n words and compares with the
// exact coefficients c of the two heads.
void check_at(int32_t n, int32_t N, const Num& x, const Num* y, const Digits& c,
              const std::string& what) {
  SCOPED_TRACE(what + " n " + std::to_string(n) + " N " + std::to_string(N));
  Num xn = x;
  xn.words.resize(static_cast<size_t>(n));
  Num yn = y ? *y : x;
  yn.words.resize(static_cast<size_t>(n));
  Arr A(N), B(N);
  Num out;
  out.words.assign(static_cast<size_t>(n), 0);
  ApNumber r = out.rec();
  if (y) {
    apn_multiply(engine, n, 10000, xn.rec(), yn.rec(), r, N, A.view(), B.view());
  } else {
    apn_square(engine, n, 10000, xn.rec(), r, N, A.view());
  }
  const Expect want = expect_from_coefficients(n, 10000, N, c, int64_t{xn.words[0]} * yn.words[0],
                                               xn.sign * yn.sign, xn.exponent + yn.exponent);
  EXPECT_EQ(compare(want, r, n), "");
}

// The exact checks of the largest products at one length, at radix 10000.
void check_largest_products_at(int32_t N) {
  const int32_t m = N / 2 + 1;
  std::mt19937_64 rng(20240612);
  const Num all_max = make_num(m, 10000, Kind::kAllMax, 1, 0, rng);
  Num fours(all_max);  // 4999 everywhere: balanced digits of the largest size, one sign
  std::fill(fours.words.begin(), fours.words.end(), int16_t{4999});
  const Num x = make_num(m, 10000, Kind::kRandom, 1, 3, rng);
  const Num y = make_num(m, 10000, Kind::kRandom, -1, -2, rng);

  check_at(N + 2, N, all_max, nullptr,
           ntt_product(all_max.words.data(), m, all_max.words.data(), m), "square of all radix-1");
  check_at(N + 2, N, fours, nullptr, ntt_product(fours.words.data(), m, fours.words.data(), m),
           "square of all 4999");
  const Digits xy = ntt_product(x.words.data(), m, y.words.data(), m);
  check_at(N + 2, N, x, &y, xy, "random product, every word kept");
  check_at(N / 2 + 1, N, x, &y, xy, "random product, rounded at the last word");
}

TEST(LongProducts, ExactAtTheLargestLengthsThatGetRadix10000) {
  // The largest power of two and the largest of 3, 5 or 7 times one that the driver's
  // rule gives radix 10000. The round-off does not grow evenly over the lengths of
  // different odd factors, so every length up to 2^12 and from 2^20 to 2^25 is asked,
  // and the powers of two between.
  std::printf("nfft       radix  error_margin\n");
  int32_t largest = 0, largest_mixed = 0;
  for (int32_t nfft = 2; nfft <= (1 << 26); ++nfft) {
    if (!fftmul_length_supported(nfft)) continue;
    if (nfft > (1 << 12) && check_odd_part(nfft) > 1 && nfft < (1 << 20)) continue;
    Arr probe(nfft);
    const RadixChoice c = radix_at_length(engine, nfft, probe.view());
    std::printf("%-10d %5d  %.4g\n", nfft, c.radix, c.error_margin);
    if (c.radix == 10000) (check_odd_part(nfft) == 1 ? largest : largest_mixed) = nfft;
    if (nfft >= (1 << 25)) break;
  }
  std::printf("largest nfft with radix 10000: %d, and of 3, 5 or 7 times a power of two: %d\n",
              largest, largest_mixed);
  // 2^24 and 5 x 2^22, in either build: the products at both must be exact.
  ASSERT_GE(largest, 1 << 24);
  ASSERT_GE(largest_mixed, 5 << 22);
  check_largest_products_at(largest);
  check_largest_products_at(largest_mixed);
}

}  // namespace
}  // namespace agmpi::test
