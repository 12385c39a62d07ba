// The radix rule and the sizing report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "driver/driver.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

const Engine engine = test::test_engine();

TEST(RadixForError, Table) {
  struct Case {
    int32_t nfft;
    double e;
    int32_t radix;
    int32_t digits_per_word;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {2, 0.0, 10000, 4},       // never above 10000, however small the error
      {256, 1e-7, 10000, 4},    // margin 0.1 at 10000
      {256, 3.9e-7, 10000, 4},  // 0.39...: still below 0.4
      {256, 4.1e-7, 1000, 3},   // 0.41 at 10000 is too much
      {256, 1e-5, 1000, 3},     //
      {256, 1e-3, 100, 2},      //
      {256, 5e-3, 10, 1},       // 0.5 at radix 100: stays at 10
      {256, 0.9, 10, 1},        // a broken self-test cannot go below 10
      {256, nan, 10, 1},        // nor can a meaningless one
      {1 << 29, 0.0, 1000, 3},  // the 25 (nfft + 2) 2^-52 term alone caps the largest run
      {1 << 24, 2.7e-7, 10000, 4},
  };
  for (const Case& c : cases) {
    const RadixChoice r = radix_for_error(c.nfft, c.e);
    EXPECT_EQ(r.radix, c.radix) << "nfft " << c.nfft << " e " << c.e;
    EXPECT_EQ(r.digits_per_word, c.digits_per_word) << "nfft " << c.nfft << " e " << c.e;
  }
}

TEST(RadixForError, MarginIsTheOneOfTheChosenRadix) {
  // e + 25 (nfft + 2) 2^-52, times 100 for every raise.
  const double base = 25.0 * 258 * 2.220446049250313e-16;
  EXPECT_DOUBLE_EQ(radix_for_error(256, 0.0).error_margin, base * 1e6);
  EXPECT_DOUBLE_EQ(radix_for_error(256, 1e-3).error_margin, (1e-3 + base) * 100);
  EXPECT_DOUBLE_EQ(radix_for_error(256, 5e-3).error_margin, 5e-3 + base);
  const double big = 25.0 * ((1 << 29) + 2.0) * 2.220446049250313e-16;
  EXPECT_DOUBLE_EQ(radix_for_error(1 << 29, 0.0).error_margin, big * 1e4);
}

std::string read_all(FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c = std::getc(f); c != EOF; c = std::getc(f)) s += char(c);
  return s;
}

TEST(ChooseRadix, ReportsWhatTheSelfTestGives) {
  for (int32_t nfft : {2, 256, 1 << 14}) {
    std::vector<double> a(nfft + 2), b(nfft + 2);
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
