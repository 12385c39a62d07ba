// Long whole-program runs: nfft = 2^22 (16,777,216 decimals computed), and, when
// AGMPI_HUGE_TESTS=1, the first nfft at which the self-test lowers the radix below
// 10000; checked against MPFR's digests.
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

const Engine engine = test::test_engine();

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(agmpi_test::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(agmpi_test::sha256_hex(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// Runs agmpi for nfft and checks its file: laid out exactly, and every decimal written
// pi's. The digest covers the decimals computed, nfft x digits_per_word: all but the
// last 64 by their SHA-256, and those 64 in full; the file holds all but the few
// withheld at the end, so its first decimals must match the digest and the rest the
// start of the 64.
void check_long_run(int32_t nfft) {
  const std::vector<agmpi_test::PiDigest> digests = agmpi_test::pi_digests();
  agmpi_test::TempFolder folder;
  const agmpi_test::ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = std::to_string(int64_t{4} * nfft)});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::vector<int64_t> computed = agmpi_test::numbers_after(run.out, "calculating ");
  const std::vector<int64_t> written = agmpi_test::numbers_after(run.out, "writing pi");
  ASSERT_EQ(computed.size(), 1u) << run.out;
  ASSERT_EQ(written.size(), 1u) << run.out;
  const int64_t decimals = computed[0];
  const auto digest = std::find_if(digests.begin(), digests.end(),
                                   [&](const auto& d) { return d.decimals == decimals; });
  ASSERT_NE(digest, digests.end()) << "no digest for " << decimals << " decimals";
  const int64_t withheld = decimals - written[0];
  ASSERT_GT(withheld, 0);
  ASSERT_LE(withheld, 18);

  const std::string file =
      agmpi_test::read_file(folder.file("pi" + std::to_string(written[0]) + ".txt"));
  const std::string got = agmpi_test::decimals_of_result_file(file);
  ASSERT_EQ(static_cast<int64_t>(got.size()), written[0]);
  EXPECT_EQ(agmpi_test::first_difference(file, agmpi_test::expected_result_file("3.", got, "e0")),
            "");
  EXPECT_EQ(agmpi_test::sha256_hex(got.substr(0, decimals - 64)), digest->sha256)
      << "the decimals before the last 64 computed are wrong";
  EXPECT_EQ(got.substr(decimals - 64), digest->tail.substr(0, 64 - withheld))
      << "the last decimals written are wrong";
  std::cout << "[ info ] nfft " << nfft << ": " << decimals << " decimals computed, " << withheld
            << " withheld, " << written[0] << " written; ends " << got.substr(got.size() - 16)
            << ", pi " << digest->tail.substr(48 - withheld, 16) << "\n";
}

TEST(LongRun, Nfft2To22) {
  check_long_run(1 << 22);
}

TEST(LongRun, FirstNfftBelowRadix10000) {
  // Where the self-test first lowers the radix, if a run there fits 24 GiB. Some
  // minutes here and far more on a small machine, so only when asked for.
  const char* huge = std::getenv("AGMPI_HUGE_TESTS");
  if (huge == nullptr || std::string(huge) != "1") {
    GTEST_SKIP() << "a run of some minutes at nfft 2^25; set AGMPI_HUGE_TESTS=1 to run it";
  }
  for (int32_t k = 19; k <= 28; ++k) {
    const int32_t nfft = int32_t{1} << k;
    std::vector<double> d(fft_array_doubles(nfft));
    const RadixChoice r =
        radix_for_error(nfft, fft_error_test(engine, nfft + 2, 10, nfft, FftArray{d.data()}));
    if (r.radix == 10000) continue;
    std::cout << "[ info ] the radix drops to " << r.radix << " at nfft 2^" << k << "\n";
    if (run_buffer_bytes(nfft) > (int64_t{24} << 30)) GTEST_SKIP() << "beyond 24 GiB";
    check_long_run(nfft);
    return;
  }
  GTEST_SKIP() << "radix 10000 up to nfft 2^28";
}

}  // namespace
}  // namespace agmpi
