// Long whole-program runs: 16,777,216 decimals asked (a run at nfft 5 x 2^20), and,
// when AGMPI_HUGE_TESTS=1, every larger count the digests cover; checked against
// MPFR's digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/expected_file.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/program_runner.h"
#include "support/sha256.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

const MulEngine engine(test::test_engine());

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(agmpi_test::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(agmpi_test::sha256_hex(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// Runs agmpi for a count that the digests cover and checks its file: laid out exactly,
// and every decimal pi's: all but the last 64 by their SHA-256, and those 64 in full.
void check_long_run(int64_t digits) {
  const std::vector<agmpi_test::PiDigest> digests = agmpi_test::pi_digests();
  const auto digest = std::find_if(digests.begin(), digests.end(),
                                   [&](const auto& d) { return d.decimals == digits; });
  ASSERT_NE(digest, digests.end()) << "no digest for " << digits << " decimals";
  agmpi_test::TempFolder folder;
  const agmpi_test::ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = std::to_string(digits)});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::vector<int64_t> nfft = agmpi_test::numbers_after(run.out, "nfft= ");
  ASSERT_EQ(nfft.size(), 1u) << run.out;
  const std::string file =
      agmpi_test::read_file(folder.file("pi" + std::to_string(digits) + ".txt"));
  const std::string got = agmpi_test::decimals_of_result_file(file);
  ASSERT_EQ(static_cast<int64_t>(got.size()), digits);
  EXPECT_EQ(agmpi_test::first_difference(file, agmpi_test::expected_result_file("3.", got, "e0")),
            "");
  EXPECT_EQ(agmpi_test::sha256_hex(got.substr(0, digits - 64)), digest->sha256)
      << "the decimals before the last 64 are wrong";
  EXPECT_EQ(got.substr(digits - 64), digest->tail) << "the last decimals are wrong";
  std::cout << "[ info ] " << digits << " decimals at nfft " << nfft[0] << "; ends "
            << got.substr(got.size() - 16) << "\n";
}

TEST(LongRun, SixteenMillionDecimals) {
  check_long_run(16777216);
}

TEST(LongRun, EveryLargerDigestWhenAsked) {
  // Each of these runs is longer than the sixteen-million run, the largest many times
  // over, so only when asked for.
  const char* huge = std::getenv("AGMPI_HUGE_TESTS");
  if (huge == nullptr || std::string(huge) != "1") {
    GTEST_SKIP() << "runs past 16,777,216 decimals; set AGMPI_HUGE_TESTS=1 to run them";
  }
  for (const agmpi_test::PiDigest& d : agmpi_test::pi_digests()) {
    if (d.decimals > 16777216) check_long_run(d.decimals);
  }
}

}  // namespace
}  // namespace agmpi
