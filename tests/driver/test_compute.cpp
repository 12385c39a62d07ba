// The computation run in-process at a forced radix and compared with MPFR's pi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/test_engine.h"
#include "support/text_stream.h"

namespace agmpi {
namespace {

const MulEngine engine(test::test_engine());

struct Computed {
  PiStatus status;
  std::string text;                 // the mantissa text left in arr_w1
  int32_t final_scale;              // P of the last iteration
  std::vector<int64_t> precisions;  // from the progress lines
  std::string out;
  double total_time;
};

Computed compute(int32_t nfft, int32_t radix, int32_t digits_per_word) {
  RunBuffers buffers;
  Computed c{PiStatus::kOk, "", 0, {}, "", 0.0};
  if (!allocate_buffers(nfft, buffers)) {
    ADD_FAILURE() << "cannot allocate nfft " << nfft;
    return c;
  }
  clear_arrays(engine, nfft, buffers);
  FILE* out = agmpi_test::temporary_file();
  c.status = compute_pi(engine, nfft, radix, digits_per_word, buffers, clock_ms(), c.total_time,
                        c.final_scale, out);
  if (c.status == PiStatus::kOk) c.text = result_text(buffers);
  release_buffers(buffers);
  std::rewind(out);
  for (int ch = std::getc(out); ch != EOF; ch = std::getc(out)) c.out += char(ch);
  std::fclose(out);
  c.precisions = agmpi_test::numbers_after(c.out, "precision= ");
  return c;
}

TEST(ComputePi, ProgressLinesAtRadix10000) {
  // nfft = 256, n = 258: the loop stops after the sixth line, as 4 x 87 > 258.
  const Computed c = compute(256, 10000, 4);
  ASSERT_EQ(c.status, PiStatus::kOk);
  EXPECT_EQ(c.precisions, (std::vector<int64_t>{48, 80, 176, 352, 688, 1392}));
  EXPECT_EQ(c.out.substr(0, 14), "AGM iteration\n");
  EXPECT_GT(c.precisions.back(), 1024);  // the last line exceeds result_digits
  const Computed longer = compute(1 << 12, 10000, 4);
  EXPECT_EQ(longer.precisions,
            (std::vector<int64_t>{48, 80, 176, 352, 688, 1392, 2784, 5584, 11168, 22336}));
}

TEST(ComputePi, ProgressLinesAtRadix10) {
  const Computed c = compute(1 << 11, 10, 1);
  ASSERT_EQ(c.status, PiStatus::kOk);
  ASSERT_GE(c.precisions.size(), 6u);
  EXPECT_EQ(std::vector<int64_t>(c.precisions.begin(), c.precisions.begin() + 6),
            (std::vector<int64_t>{36, 80, 168, 340, 688, 1384}));
}

TEST(ComputePi, EveryRadixWithinTheBoundAndEveryKeptDecimalRight) {
  // The computed text's error, measured against MPFR's pi, must lie within the bound;
  // the text cut to the decimals the bound proves must be pi's exactly.
  struct Case {
    int32_t radix;
    int32_t digits_per_word;
    std::vector<int32_t> nffts;
  };
  const std::vector<int32_t> small = {2, 4, 8, 24, 40, 56, 64, 1024, 3 << 10, 1 << 14};
  const Case cases[] = {
      {10, 1, small},
      {100, 2, small},
      {1000, 3, small},
      {10000,
       4,
       {2, 4, 8, 24, 40, 56, 64, 1024, 5 << 8, 7 << 10, 1 << 14, 3 << 15, 1 << 16, 1 << 18}}};
  const std::string& pi = agmpi_test::pi_decimals();
  double worst = 0.0;
  for (const Case& r : cases) {
    for (int32_t nfft : r.nffts) {
      const std::string at = "radix " + std::to_string(r.radix) + " nfft " + std::to_string(nfft);
      const Computed c = compute(nfft, r.radix, r.digits_per_word);
      ASSERT_EQ(c.status, PiStatus::kOk) << at;
      const int64_t decimals = int64_t{nfft} * r.digits_per_word;
      ASSERT_EQ(c.text.substr(0, 2), "3.") << at;
      ASSERT_EQ(c.text.substr(c.text.size() - 2), "e0") << at;
      const std::string got = c.text.substr(2, c.text.size() - 4);
      ASSERT_EQ(static_cast<int64_t>(got.size()), decimals) << at;
      // The true pi lies between the oracle's truncation and one unit above it.
      const agmpi_test::TextDifference d = agmpi_test::text_difference(got, pi.substr(0, decimals));
      ASSERT_TRUE(d.within) << at << ": the text differs before its last 18 decimals";
      const int64_t error = d.units <= 0 ? 1 - d.units : d.units;
      const int64_t bound = result_error_bound(c.final_scale);
      EXPECT_LE(error, bound) << at << ", scale " << c.final_scale;

      // A count the run would be sized for: its decimals less the guard.
      const int64_t kept = decimals - guard_decimals(decimals);
      if (kept < 1) continue;
      std::string text = c.text;
      ASSERT_TRUE(keep_proven_decimals(nfft, r.digits_per_word, c.final_scale,
                                       static_cast<int32_t>(kept), text.data()))
          << at;
      text.resize(std::strlen(text.c_str()));
      EXPECT_EQ(text, "3." + pi.substr(0, kept) + "e0") << at;
      const double share = static_cast<double>(error) / static_cast<double>(bound);
      std::cout << "[ info ] " << at << ": scale " << c.final_scale << ", bound " << bound
                << ", error " << error << " (" << share << " of the bound), withheld "
                << decimals - kept << " decimals\n";
      worst = std::max(worst, share);
    }
  }
  std::cout << "[ info ] largest error at a forced radix: " << worst << " of the bound\n";
}

TEST(ComputePi, TimedStretchesAddUp) {
  // The set-up stretch starts where the caller says: one that began a second ago
  // counts that second.
  RunBuffers buffers;
  ASSERT_TRUE(allocate_buffers(64, buffers));
  clear_arrays(engine, 64, buffers);
  FILE* out = agmpi_test::temporary_file();
  double total = 0.0;
  int32_t scale = 0;
  ASSERT_EQ(compute_pi(engine, 64, 10000, 4, buffers, clock_ms() - 1000, total, scale, out),
            PiStatus::kOk);
  EXPECT_GE(total, 1.0);
  std::fclose(out);
  release_buffers(buffers);
}

}  // namespace
}  // namespace agmpi
