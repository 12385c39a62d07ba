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
#include "support/text_stream.h"

namespace agmpi {
namespace {

const MulEngine engine(test::test_engine());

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

TEST(SizingReport, ShowsTheLengthTheRadixAndTheDecimalsComputed) {
  FILE* out = agmpi_test::temporary_file();
  ASSERT_NE(out, nullptr);
  print_sizing_report(7 << 10, RadixChoice{1000, 3, 0.0125}, out);
  EXPECT_EQ(read_all(out),
            "nfft= 7168\nradix= 1000\nerror_margin= 0.0125\ncalculating 21504 digits of PI...\n");
  std::fclose(out);
}

// The size rule against its statement: the length chosen for a count reaches it at the
// radix its self-test allows, and no shorter run length does at its own radix.
TEST(SizeRule, TheShortestLengthWhoseDecimalsReachTheCountAndTheGuard) {
  struct Case {
    int32_t digits;
    int32_t nfft;
    int32_t radix;
  };
  const Case cases[] = {{1, 8, 10000},        {12, 8, 10000},         {50, 24, 10000},
                        {761, 224, 10000},    {1000, 256, 10000},     {1024, 320, 10000},
                        {3072, 896, 10000},   {5000, 1280, 10000},    {7168, 2048, 10000},
                        {12288, 3584, 10000}, {100000, 28672, 10000}, {1000000, 262144, 10000}};
  for (const Case& c : cases) {
    const int32_t probe_length = probe_length_for(c.digits);
    test::Arr probe(probe_length);
    const SizeChoice got = choose_size(engine, c.digits, 0, probe_length, probe.view());
    EXPECT_EQ(got.nfft, c.nfft) << c.digits;
    EXPECT_EQ(got.radix.radix, c.radix) << c.digits;
    EXPECT_TRUE(run_length_allowed(got.nfft)) << c.digits;
    EXPECT_TRUE(length_reaches(got.nfft, got.radix.digits_per_word, c.digits)) << c.digits;
    for (int32_t L = 2; L < got.nfft; L = next_run_length(L)) {
      const RadixChoice r = radix_at_length(engine, L, probe.view());
      EXPECT_FALSE(length_reaches(L, r.digits_per_word, c.digits)) << c.digits << " at " << L;
    }
    // The probe is shorter than any one of the nine buffers' arrays would be together.
    EXPECT_LT(fft_array_bytes(probe_length), run_buffer_bytes(got.nfft)) << c.digits;
  }
}

}  // namespace
}  // namespace agmpi
