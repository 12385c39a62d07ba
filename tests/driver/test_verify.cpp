// --verify: a second computation at another transform length whose decimals must agree
// with the first's before the file is put in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/hooked_program.h"
#include "support/expected_file.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/program_runner.h"

namespace agmpi {
namespace {

using agmpi_test::ProgramRun;
using agmpi_test::TempFolder;

std::string expected_pi_file(int64_t decimals) {
  return agmpi_test::expected_result_file("3.", agmpi_test::pi_decimals().substr(0, decimals),
                                          "e0");
}

// A first length that is a power of two and one that is not, at one and at three
// workers: two sizing reports, the second length with another odd factor, the
// "verified" line naming it just before "writing", and the file exactly pi's.
TEST(ProgramVerify, ASecondLengthAgreesAndTheFileIsWritten) {
  struct Case {
    const char* args;
    int32_t digits;
  };
  const Case cases[] = {
      {"--verify 1000", 1000}, {"--verify -t 3 1200", 1200}, {"-t 3 --verify 60000", 60000}};
  for (const Case& c : cases) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = c.args});
    ASSERT_EQ(run.status, kExitOk) << c.args << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.args;
    const std::vector<int64_t> nfft = agmpi_test::numbers_after(run.out, "\nnfft= ");
    const std::vector<int64_t> radix = agmpi_test::numbers_after(run.out, "\nradix= ");
    ASSERT_EQ(nfft.size(), 2u) << run.out;
    EXPECT_GT(nfft[1], nfft[0]) << run.out;
    EXPECT_NE(check_odd_part(nfft[0]), check_odd_part(nfft[1])) << run.out;
    const std::string verified =
        "verified: a second computation at nfft= " + std::to_string(nfft[1]) +
        ", radix= " + std::to_string(radix[1]) + " agrees on all " + std::to_string(c.digits) +
        " decimals\nwriting pi" + std::to_string(c.digits) + ".txt...\n";
    EXPECT_NE(run.out.find(verified), std::string::npos) << run.out;
    const std::string name = "pi" + std::to_string(c.digits) + ".txt";
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << c.args;
    EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file(name)),
                                           expected_pi_file(c.digits)),
              "")
        << c.args;
  }
}

// One decimal changed in the second computation only: one line on stderr with the
// position of the first that differs, status 4, no "writing" line, the earlier file
// untouched and nothing else left; on both kinds of temporary file.
TEST(ProgramVerify, ADisagreementLeavesNoFile) {
  for (const char* named : {"", "; export AGMPI_TEST_NAMED_TEMP=1"}) {
    for (int32_t position : {1, 777, 1000}) {
      TempFolder folder;
      agmpi_test::write_file(folder.file("pi1000.txt"), "an earlier result\n");
      const ProgramRun run = agmpi_test::run_agmpi(
          folder, {.args = "--verify 1000",
                   .setup = "export AGMPI_TEST_VERIFY_FAULT=" + std::to_string(position) + named,
                   .wrapper = agmpi_test::hooked_wrapper()});
      EXPECT_EQ(run.status, kExitUntrusted) << position << named;
      const std::vector<int64_t> nfft = agmpi_test::numbers_after(run.out, "\nnfft= ");
      ASSERT_EQ(nfft.size(), 2u) << run.out;
      EXPECT_EQ(run.err, "agmpi: the second computation at nfft= " + std::to_string(nfft[1]) +
                             ", radix= 10000 differs from the first at decimal " +
                             std::to_string(position) + "; no result file is written\n");
      EXPECT_EQ(run.out.find("verified"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("writing"), std::string::npos) << run.out;
      EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1000.txt ") << position << named;
      EXPECT_EQ(agmpi_test::read_file(folder.file("pi1000.txt")), "an earlier result\n");
    }
  }
}

// Each computation of --verify whose decimals the error bound does not clear computes
// once more at a longer length, as a plain run does; the second still runs at a length
// with another odd factor than the first's.
TEST(ProgramVerify, EachComputationFollowsTheRetryRule) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "--verify 1000",
                                                        .setup = "export AGMPI_TEST_UNPROVEN=once",
                                                        .wrapper = agmpi_test::hooked_wrapper()});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::vector<int64_t> nfft = agmpi_test::numbers_after(run.out, "\nnfft= ");
  ASSERT_EQ(nfft.size(), 4u) << run.out;
  EXPECT_GT(nfft[1], nfft[0]);
  EXPECT_GT(nfft[3], nfft[2]);
  EXPECT_NE(check_odd_part(nfft[1]), check_odd_part(nfft[3])) << run.out;
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1000.txt ");
  EXPECT_EQ(agmpi_test::read_file(folder.file("pi1000.txt")), expected_pi_file(1000));
}

// A second length whose buffers do not fit: refused before the AGM (no progress line),
// status 1, the bytes that --verify needs on stderr, and no file. The first length of
// a million digits fits the same limit.
TEST(ProgramVerify, ASecondLengthThatDoesNotFitIsRefusedFirst) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  if (*agmpi_test::kExeEmulator != '\0') {
    GTEST_SKIP() << "the emulator alone takes more than this limit of address space";
  }
  TempFolder folder;
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = "-t 1 --verify 1000000", .setup = "ulimit -v 17000"});
  EXPECT_EQ(run.status, kExitNoMemory) << run.err;
  const int32_t first = smallest_length_for(1000000, 4);
  const int32_t second = next_run_length(first);
  ASSERT_LT(run_buffer_bytes(first), int64_t{17000} * 1024 - (int64_t{6} << 20));
  const std::string head = "agmpi: --verify needs " + std::to_string(run_buffer_bytes(second)) +
                           " bytes of memory; the address-space limit allows ";
  EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  EXPECT_NE(run.out.find("Allocation Failure!\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("precision="), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
}

}  // namespace
}  // namespace agmpi
