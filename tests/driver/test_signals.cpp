// A run ended by a signal at each point of its result file's life, with the file
// unnamed and named. The tests' build of the program stops itself by the
// signal at the point named in AGMPI_TEST_SIGNAL_AT, so nothing races: before the
// rename the temporary file is gone and an earlier result of the same name untouched;
// after it the new file stands complete. Either way the process ends with the signal's
// usual status, and every line printed before the signal is in the redirected stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

const std::string kHooked = agmpi_test::hooked_wrapper();

std::string written_name(const std::string& out) {
  const size_t at = out.find("writing ");
  const size_t end = out.find("...\n", at);
  return at == std::string::npos || end == std::string::npos ? ""
                                                             : out.substr(at + 8, end - at - 8);
}

TEST(ProgramSignal, EveryPointLeavesAWholeFileOrTheOldOne) {
  std::string name;
  {
    TempFolder folder;
    name = written_name(agmpi_test::run_agmpi(folder, {.args = "65536", .wrapper = kHooked}).out);
  }
  ASSERT_NE(name, "");
  const std::vector<int64_t> written = agmpi_test::numbers_after(name, "pi");
  ASSERT_EQ(written.size(), 1u);
  const std::string complete =
      agmpi_test::expected_result_file("3.", agmpi_test::pi_decimals().substr(0, written[0]), "e0");

  struct Point {
    const char* name;
    bool writing_printed;
    bool renamed;
  };
  const Point points[] = {
      {"reserve", false, false},  // the size reserved, nothing computed yet
      {"write", true, false},     // the first block of the text written
      {"sync", true, false},      // the text on disk, not yet renamed
      {"renamed", true, true},    // renamed, the folder not yet synced
  };
  // Every point with SIGTERM, and every signal that ends a run at the first write.
  std::vector<std::pair<Point, int>> cases;
  for (const Point& p : points) cases.push_back({p, SIGTERM});
  for (int sig : kEndSignals) {
    if (sig != SIGTERM) cases.push_back({points[1], sig});
  }
  for (const auto& [p, sig] : cases) {
    for (const char* named : {"", "1"}) {
      {
        TempFolder folder;
        agmpi_test::write_file(folder.file(name), "an earlier result\n");
        // SIGQUIT and SIGXCPU would leave a core file.
        const std::string setup =
            "ulimit -c 0; export AGMPI_TEST_SIGNAL_AT=" + std::string(p.name) + ":" +
            std::to_string(sig) + (*named != '\0' ? "; export AGMPI_TEST_NAMED_TEMP=1" : "");
        const ProgramRun run =
            agmpi_test::run_agmpi(folder, {.args = "65536", .setup = setup, .wrapper = kHooked});
        const std::string label = std::string(p.name) + (*named ? " named" : " unnamed") +
                                  " signal " + std::to_string(sig);
        EXPECT_EQ(run.status, 128 + sig) << label << "\n" << run.err;
        EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << label;
        const std::string file = agmpi_test::read_file(folder.file(name));
        if (p.renamed) {
          EXPECT_EQ(agmpi_test::first_difference(file, complete), "") << label;
        } else {
          EXPECT_EQ(file, "an earlier result\n") << label;
        }
        // The lines printed before the signal reached the file that stdout went to.
        EXPECT_EQ(run.out.find("calculating 81920 digits of PI...\n") != std::string::npos, true)
            << label << "\n"
            << run.out;
        EXPECT_EQ(run.out.find("precision= ") != std::string::npos, p.writing_printed) << label;
        EXPECT_EQ(written_name(run.out), p.writing_printed ? name : "") << label;
      }
    }
  }
}

// A SIGHUP that the process was started ignoring (nohup) stays ignored: the run goes
// on to its end.
TEST(ProgramSignal, AnIgnoredHangupStaysIgnored) {
  for (const char* named : {"", "; export AGMPI_TEST_NAMED_TEMP=1"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder,
        {.args = "1000",
         .setup = "trap '' HUP; export AGMPI_TEST_SIGNAL_AT=sync:" + std::to_string(SIGHUP) + named,
         .wrapper = kHooked});
    EXPECT_EQ(run.status, kExitOk) << named << run.err;
    const std::string name = written_name(run.out);
    ASSERT_NE(name, "");
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << named;
  }
}

// A SIGTERM sent from outside the process while the run stands in its rename window
// (after the link of the unnamed file, or just before the rename of the named one),
// with two workers whose threads could take it: it waits until the file is in place,
// then ends the run with its status, and nothing else is left in the folder.
TEST(ProgramSignal, AKillFromOutsideWaitsForTheRename) {
  for (const char* named : {"", "export AGMPI_TEST_NAMED_TEMP=1; "}) {
    TempFolder folder;
    agmpi_test::write_file(folder.file("pi65536.txt"), "an earlier result\n");
    const std::string marker = folder.path() + ".paused";
    const std::string setup =
        std::string(named) + "export AGMPI_TEST_PAUSE_IN_WINDOW='" + marker +
        "'; (for i in $(seq 3000); do [ -e \"$AGMPI_TEST_PAUSE_IN_WINDOW\" ] && break; "
        "sleep 0.01; done; kill -TERM $(cat \"$AGMPI_TEST_PAUSE_IN_WINDOW\"); sleep 0.1; "
        "rm -f \"$AGMPI_TEST_PAUSE_IN_WINDOW\") &";
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "-t 2 65536", .setup = setup, .wrapper = kHooked, .after = "wait"});
    EXPECT_EQ(run.status, 128 + SIGTERM) << named << "\n" << run.err;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi65536.txt ") << named;
    EXPECT_EQ(
        agmpi_test::first_difference(agmpi_test::read_file(folder.file("pi65536.txt")),
                                     agmpi_test::expected_result_file(
                                         "3.", agmpi_test::pi_decimals().substr(0, 65536), "e0")),
        "")
        << named;
    EXPECT_FALSE(agmpi_test::file_exists(marker));
  }
}

// A product that goes wrong stops the whole run: a coefficient moved by half a unit
// fails the rounding check, by a whole unit (it then rounds to a wrong integer and looks
// as good as any) the sum check, by 10^18 the range check. Each ends with status 4, one
// line naming the conversion, N, the radix and the check, and no file.
TEST(ProductFault, AMovedCoefficientStopsTheRunWithoutAFile) {
  const std::pair<const char*, const char*> faults[] = {
      {"0.5", "rounding check"}, {"1", "sum check"}, {"1e18", "range check"}};
  for (const auto& [fault, check] : faults) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "10000",
                 .setup = std::string("export AGMPI_TEST_PRODUCT_FAULT=") + fault,
                 .wrapper = kHooked});
    EXPECT_EQ(run.status, kExitUntrusted) << fault;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("fft_to_apn at N="), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", radix 10000, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(check), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("writing"), std::string::npos) << fault;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << fault;
  }
}

// A count the error bound does not clear: the run says so, computes again at a longer
// length with more decimals and writes the count asked; when that run cannot prove it
// either, status 4 and no file.
TEST(ProgramUnproven, ComputesAgainLongerOnceThenGivesUp) {
  {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "1000", .setup = "export AGMPI_TEST_UNPROVEN=once", .wrapper = kHooked});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("the error bound does not clear 1000 decimals of the 1024 computed; "
                           "computing again at a longer length\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(agmpi_test::numbers_after(run.out, "nfft= "), (std::vector<int64_t>{256, 320}));
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1000.txt ") << run.out;
    EXPECT_EQ(agmpi_test::decimals_of_result_file(agmpi_test::read_file(folder.file("pi1000.txt"))),
              agmpi_test::pi_decimals().substr(0, 1000));
  }
  {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "1000", .setup = "export AGMPI_TEST_UNPROVEN=always", .wrapper = kHooked});
    EXPECT_EQ(run.status, kExitUntrusted) << run.err;
    EXPECT_EQ(agmpi_test::numbers_after(run.out, "nfft= ").size(), 2u) << run.out;
    EXPECT_NE(run.err.find("the error bound does not clear the decimals asked for"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << run.out;
  }
}

}  // namespace
}  // namespace agmpi
