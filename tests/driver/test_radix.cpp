// The radix rule and the sizing report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "radix_property.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

const Engine engine = test::test_engine();

// Whatever the self-test returns, the radix is a digit-word base with its digit count,
// a larger round-off never gives a larger radix, and a radix above 10 comes with a
// margin that rounding to the nearest integer can stand.
TEST(RadixForError, ABaseOfDigitWordsThatFallsAsTheRoundOffGrows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> errors = {0.0,  1e-12, 1e-9, 1e-7, 3.9e-7, 4.1e-7, 1e-6, 1e-5,
                                      1e-4, 1e-3,  5e-3, 0.1,  0.9,    10.0,   inf};
  for (int32_t nfft : {2, 256, 1 << 16, 1 << 24, 1 << 29}) {
    int32_t previous = 10000;
    for (double e : errors) {
      const RadixChoice r = radix_for_error(nfft, e);
      const std::string at = "nfft " + std::to_string(nfft) + " e " + std::to_string(e);
      EXPECT_EQ(std::pow(10.0, r.digits_per_word), r.radix) << at;
      EXPECT_GE(r.radix, 10) << at;
      EXPECT_LE(r.radix, 10000) << at;
      EXPECT_LE(r.radix, previous) << at;
      if (r.radix > 10) {
        EXPECT_LT(r.error_margin, 0.5) << at;
      }
      EXPECT_GE(r.error_margin, e) << at << ": the margin is below the round-off it was given";
      previous = r.radix;
    }
    // A meaningless self-test result keeps the smallest radix.
    EXPECT_EQ(radix_for_error(nfft, nan).radix, 10) << "nfft " << nfft;
  }
}

TEST(RadixForError, MarginCoversRealProductsUpTo2To16) {
  const double share = radix_test::check_rule_covers_products(engine, 1, 16);
  std::cout << "[ info ] largest round-off measured: " << share << " of the margin\n";
}

std::string read_all(FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c = std::getc(f); c != EOF; c = std::getc(f)) s += char(c);
  return s;
}

TEST(ChooseRadix, ReportsWhatTheSelfTestGives) {
  for (int32_t nfft : {2, 256, 1 << 14}) {
    std::vector<double> a(fft_array_doubles(nfft)), b(fft_array_doubles(nfft));
    const double e = fft_error_test(engine, nfft + 2, 10, nfft, FftArray{b.data()});
    const RadixChoice want = radix_for_error(nfft, e);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const RadixChoice got = choose_radix(engine, nfft, FftArray{a.data()}, out);
    EXPECT_EQ(got.radix, want.radix);
    EXPECT_EQ(got.digits_per_word, want.digits_per_word);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "nfft= %d\nradix= %d\nerror_margin= %g\ncalculating %lld digits of PI...\n", nfft,
                  want.radix, want.error_margin,
                  static_cast<long long>(nfft) * want.digits_per_word);
    EXPECT_EQ(read_all(out), expected);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace agmpi
