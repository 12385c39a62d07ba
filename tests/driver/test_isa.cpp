// AGMPI_ISA, as a user sets it: a whole run in each build this processor has gives pi's
// decimals, and a value that names no build, or one this processor cannot run, ends the
// program before it starts on the digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/expected_file.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/program_runner.h"

namespace agmpi {
namespace {

using agmpi_test::ProgramRun;
using agmpi_test::TempFolder;

// The shell line that sets AGMPI_ISA to value exactly (no value below holds a quote).
std::string export_isa(const std::string& value) {
  return "export AGMPI_ISA='" + value + "'";
}

// 65000 digits asked: nfft = 2^14, the longest whole run outside the long tests.
void expect_pi_with(const std::string& isa) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "65000", .setup = export_isa(isa)});
  ASSERT_EQ(run.status, kExitOk) << isa << ": " << run.err;
  EXPECT_EQ(run.err, "") << isa;
  EXPECT_NE(run.out.find("nfft= 16384\n"), std::string::npos) << isa << ":\n" << run.out;
  const std::vector<int64_t> computed = agmpi_test::numbers_after(run.out, "calculating ");
  const std::vector<int64_t> written = agmpi_test::numbers_after(run.out, "writing pi");
  ASSERT_EQ(computed.size(), 1u) << isa << ":\n" << run.out;
  ASSERT_EQ(written.size(), 1u) << isa << ":\n" << run.out;
  EXPECT_EQ(written[0], 65000) << isa;

  const std::string name = "pi" + std::to_string(written[0]) + ".txt";
  ASSERT_TRUE(agmpi_test::file_exists(folder.file(name))) << isa << ": no " << name;
  const std::string file = agmpi_test::read_file(folder.file(name));
  const std::string want = agmpi_test::expected_result_file(
      "3.", agmpi_test::pi_decimals().substr(0, static_cast<size_t>(written[0])), "e0");
  EXPECT_EQ(agmpi_test::first_difference(file, want), "") << isa;
}

TEST(AgmpiIsa, PortableBuildComputesPi) {
  expect_pi_with("portable");
}

TEST(AgmpiIsa, Avx2BuildComputesPiWhereTheProcessorHasIt) {
  if (!simd_isa_available(Isa::avx2)) GTEST_SKIP() << "this processor or build has no AVX2";
  expect_pi_with("avx2");
}

// The values refused everywhere, and avx2 where it cannot run.
std::vector<std::string> refused_values() {
  std::vector<std::string> values = {"", "AVX2", "sse2", "portable ", " portable", "avx2,portable"};
  if (!simd_isa_available(Isa::avx2)) values.push_back("avx2");
  return values;
}

TEST(AgmpiIsa, RefusedValueEndsWithStatusTwoAndOneLineNamingIt) {
  for (const std::string& value : refused_values()) {
    const std::string at = "AGMPI_ISA=\"" + value + "\"";
    TempFolder folder;
    const ProgramRun run =
        agmpi_test::run_agmpi(folder, {.args = "1000", .setup = export_isa(value)});
    EXPECT_EQ(run.status, kExitUsage) << at;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << at << ": " << run.err;
    EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << at << ": " << run.err;
    // Quoted, so that an empty value or a trailing blank shows.
    EXPECT_NE(run.err.find("\"" + value + "\""), std::string::npos) << at << ": " << run.err;
    for (const char* accepted : {"portable", "avx2"}) {
      EXPECT_NE(run.err.find(accepted), std::string::npos)
          << at << ": the message does not name " << accepted << ": " << run.err;
    }
    EXPECT_EQ(run.out.find("initializing..."), std::string::npos) << at << ":\n" << run.out;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << at;
  }
}

}  // namespace
}  // namespace agmpi
