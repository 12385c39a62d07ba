// The computation run in-process at a forced radix and compared with MPFR's pi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "output_scan.h"
#include "pi_oracle.h"

namespace agmpi {
namespace {

struct Computed {
  PiStatus status;
  std::string text;                 // the mantissa text left in arr_w1
  std::vector<int64_t> precisions;  // from the progress lines
  std::string out;
  double total_time;
};

Computed compute(int32_t nfft, int32_t radix, int32_t digits_per_word) {
  RunBuffers buffers;
  Computed c{PiStatus::kOk, "", {}, "", 0.0};
  if (!allocate_buffers(nfft, buffers)) {
    ADD_FAILURE() << "cannot allocate nfft " << nfft;
    return c;
  }
  FILE* out = std::tmpfile();
  c.status = compute_pi(nfft, radix, digits_per_word, buffers, clock_ms(), c.total_time, out);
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

TEST(ComputePi, EveryRadixAgreesWithTheOracle) {
  struct Case {
    int32_t radix;
    int32_t digits_per_word;
  };
  const Case radices[] = {{10, 1}, {100, 2}, {1000, 3}, {10000, 4}};
  const std::string& pi = agmpi_test::pi_decimals();
  int64_t worst = 0;
  for (const Case& r : radices) {
    for (int32_t nfft : {2, 4, 8, 64, 1024, 1 << 14}) {
      const Computed c = compute(nfft, r.radix, r.digits_per_word);
      ASSERT_EQ(c.status, PiStatus::kOk) << "radix " << r.radix << " nfft " << nfft;
      const int64_t decimals = int64_t{nfft} * r.digits_per_word;
      ASSERT_EQ(c.text.substr(0, 2), "3.");
      ASSERT_EQ(c.text.substr(c.text.size() - 2), "e0");
      const std::string got = c.text.substr(2, c.text.size() - 4);
      ASSERT_EQ(static_cast<int64_t>(got.size()), decimals);
      const int64_t wrong = agmpi_test::wrong_trailing_decimals(got, pi.substr(0, decimals));
      const int64_t allowed = agmpi_test::allowed_wrong_decimals(
          r.digits_per_word, static_cast<int32_t>(c.precisions.size()));
      EXPECT_LE(wrong, allowed) << "radix " << r.radix << " nfft " << nfft << " ends "
                                << got.substr(got.size() > 24 ? got.size() - 24 : 0) << ", pi "
                                << pi.substr(decimals > 24 ? decimals - 24 : 0, 24);
      worst = std::max(worst, wrong);
    }
  }
  std::cout << "[ info ] most wrong trailing decimals at a forced radix: " << worst << "\n";
}

TEST(ComputePi, TimedStretchesAddUp) {
  // The set-up stretch starts where the caller says: one that began a second ago
  // counts that second.
  RunBuffers buffers;
  ASSERT_TRUE(allocate_buffers(64, buffers));
  FILE* out = std::tmpfile();
  double total = 0.0;
  ASSERT_EQ(compute_pi(64, 10000, 4, buffers, clock_ms() - 1000, total, out), PiStatus::kOk);
  EXPECT_GE(total, 1.0);
  EXPECT_LT(total, 30.0);
  std::fclose(out);
  release_buffers(buffers);
}

}  // namespace
}  // namespace agmpi
