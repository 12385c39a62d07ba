// The agmpi executable run as a user runs it, each time in a fresh folder.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "program_runner.h"

namespace agmpi {
namespace {

using agmpi_test::ProgramRun;
using agmpi_test::RunOptions;
using agmpi_test::TempFolder;

const std::string kBanner = "Calculation of PI using FFT and AGM, ver. LG1.1.2-MP1.5.2a.memsave\n";

std::string prompt_text() {
  return "\nUsage: " + std::string(AGMPI_EXE) + " digits\n\nNumber of digits of pi to calculate?\n";
}

TEST(ProgramCountOutOfRange, ComputesNothingAndEndsWithStatusTwo) {
  struct Case {
    std::string args;
    std::string input;
  };
  const Case cases[] = {
      {"2147483648", ""},
      {"-2147483649", ""},
      {"123456789012345678901234567890", ""},
      {"", "99999999999\n\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = c.args, .input = c.input});
    EXPECT_EQ(run.status, kExitCountOutOfRange) << c.args << c.input;
    EXPECT_NE(run.err.find("out of range"), std::string::npos) << run.err;
    const std::string expected =
        c.args.empty() ? kBanner + prompt_text() + "Hit RETURN to exit.\n" : kBanner;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

TEST(ProgramAllocationFailure, PrintsTheMessageAndEndsWithStatusOne) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  // The largest count (nfft = 2^29, about 18 GiB of buffers) and one that fails only
  // in its arrays; the address space is limited to 1 GiB.
  for (const char* digits : {"2147483647", "100000000"}) {
    TempFolder folder;
    const ProgramRun run =
        agmpi_test::run_agmpi(folder, {.args = digits, .setup = "ulimit -v 1048576"});
    EXPECT_EQ(run.status, kExitAllocationFailure) << digits;
    EXPECT_EQ(run.out, kBanner + "initializing...\nAllocation Failure!\n") << digits;
    EXPECT_EQ(run.err, "") << digits;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

}  // namespace
}  // namespace agmpi
