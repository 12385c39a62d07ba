// Long runs: the radix each transform length gets from the round-off self-test, and exact
// products at radix 10000 at the largest length that still gets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "fftmul/fftmul.h"
#include "support/fftmul_oracle.h"
#include "support/ntt_oracle.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const MulEngine engine(test_engine());

struct RadixChoice {
  int32_t radix;
  double margin;
};

// The driver's rule: the self-test at radix 10 plus 25 (nfft + 2) 2^-52, the radix raised
// tenfold while a hundredfold margin stays below 0.4 and the radix is at most 1638.
RadixChoice choose_radix(const Engine& engine, int32_t nfft) {
  Arr D(nfft);
  double margin = fft_error_test(engine, nfft + 2, 10, nfft, D.view()) +
                  static_cast<double>(25 * (int64_t{nfft} + 2)) * 0x1p-52;
  int32_t radix = 10;
  while (100.0 * margin < 0.4 && radix <= 1638) {
    margin *= 100.0;
    radix *= 10;
  }
  return {radix, margin};
}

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
  // The largest power of two and the largest of 3, 5 or 7 times one. The round-off does
  // not grow evenly over the lengths of different odd factors, so every length up to
  // 2^25 is asked.
  std::printf("nfft       radix  error_margin\n");
  int32_t largest = 0, largest_mixed = 0;
  for (int32_t nfft = 2; nfft <= (1 << 26); ++nfft) {
    if (!fftmul_length_supported(nfft)) continue;
    if (nfft > (1 << 12) && check_odd_part(nfft) > 1 && nfft < (1 << 20)) continue;
    const RadixChoice c = choose_radix(engine, nfft);
    std::printf("%-10d %5d  %.4g\n", nfft, c.radix, c.margin);
    if (c.radix == 10000) (check_odd_part(nfft) == 1 ? largest : largest_mixed) = nfft;
    if (nfft >= (1 << 25)) break;
  }
  std::printf("largest nfft with radix 10000: %d, and of 3, 5 or 7 times a power of two: %d\n",
              largest, largest_mixed);
  ASSERT_GE(largest, 1 << 20);
  ASSERT_GE(largest_mixed, 3 << 19);
  check_largest_products_at(largest);
  check_largest_products_at(largest_mixed);
}

}  // namespace
}  // namespace agmpi::test
