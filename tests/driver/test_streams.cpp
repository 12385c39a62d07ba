// The result file against the streams it shares the process with and the folder it
// lands in: a closed stdout or stderr never receives the file's descriptor, a pipe
// closed early is a failed stdout rather than the end of the run, a folder that cannot
// be synced still gets its complete file, and a folder or an immutable file in the way
// is found before anything is computed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
using agmpi_test::RunOptions;
using agmpi_test::TempFolder;

std::string expected_pi_file(int64_t decimals) {
  return agmpi_test::expected_result_file("3.", agmpi_test::pi_decimals().substr(0, decimals),
                                          "e0");
}

// The folder holds exactly pi<digits>.txt, complete.
void expect_complete_file(const TempFolder& folder, int64_t digits, const std::string& label) {
  const std::string name = "pi" + std::to_string(digits) + ".txt";
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << label;
  EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file(name)),
                                         expected_pi_file(digits)),
            "")
      << label;
}

// Runs the program with some of its standard descriptors closed, on the command line
// and at the prompt, on both kinds of temporary file: the file is complete whatever is
// closed, and a closed stdout gives the status that says so. A closed stdin at the
// prompt is the end of its input.
TEST(ProgramStreams, ClosedDescriptorsNeverReceiveTheFile) {
  struct Case {
    const char* closes;
    const char* args;  // empty for the prompt
    int status;
  };
  const Case cases[] = {
      {">&-", "20000", kExitStdoutFailed},
      {"2>&-", "20000", kExitOk},
      {">&- 2>&-", "20000", kExitStdoutFailed},
      {"<&-", "20000", kExitOk},
      // The file is filled, then "verified" and "writing" are printed, then it is renamed.
      {">&-", "--verify 20000", kExitStdoutFailed},
      {">&-", "", kExitStdoutFailed},
      {">&- 2>&-", "", kExitStdoutFailed},
      {"<&-", "", kExitUsage},
  };
  for (const Case& c : cases) {
    for (const char* named : {"", "export AGMPI_TEST_NAMED_TEMP=1"}) {
      TempFolder folder;
      const ProgramRun run =
          agmpi_test::run_agmpi(folder, {.args = c.args,
                                         .input = "20000\n\n",
                                         .setup = named,
                                         .wrapper = agmpi_test::hooked_wrapper(c.closes)});
      const std::string label =
          std::string(c.closes) + " '" + c.args + "'" + (*named != '\0' ? " named" : " unnamed");
      EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
      if (c.status == kExitUsage) {
        EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << label;
      } else {
        expect_complete_file(folder, 20000, label);
      }
    }
  }
}

// stdout into a pipe whose reader leaves at once: the run goes on, writes
// its file and ends with status 5; nothing else is left in the folder.
TEST(ProgramStreams, APipeClosedEarlyIsAFailedStdout) {
  for (const char* named : {"", "export AGMPI_TEST_NAMED_TEMP=1"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "100000",
                 .setup = named,
                 .wrapper = agmpi_test::hooked_wrapper("| true", "bash -o pipefail")});
    EXPECT_EQ(run.status, kExitStdoutFailed) << named << "\n" << run.err;
    EXPECT_NE(run.err.find("cannot write standard output: Broken pipe"), std::string::npos)
        << run.err;
    expect_complete_file(folder, 100000, named);
  }
}

// A small stack (64 KiB, for the main thread and, through the C library's default,
// for the workers) is enough for the whole run: the writer's blocks live in a buffer
// of the run, not on the stack.
TEST(ProgramStreams, ASmallStackIsEnoughToWriteTheFile) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "the sanitizers' frames are larger than the program's own";
#endif
  for (const char* args : {"100000", "-t 3 --verify 100000"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = args, .setup = "ulimit -s 64"});
    EXPECT_EQ(run.status, kExitOk) << args << "\n" << run.err;
    expect_complete_file(folder, 100000, args);
  }
}

// A folder the run may write but not read (mode 0300) takes the file but refuses the
// folder's sync: a warning, status 0, the file complete.
TEST(ProgramFolder, AFolderThatCannotBeSyncedGetsItsFileAndAWarning) {
  TempFolder folder;
  const std::string box = folder.file("box");
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(box.c_str(), 0300), 0);
  // Root reads any folder; the program then runs as nobody, who owns this one.
  const std::string wrapper = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = "1000", .wrapper = wrapper, .subfolder = "box"});
  if (run.status == 126 || run.status == 127) {
    GTEST_SKIP() << "the user nobody cannot run " << AGMPI_EXE << " here: " << run.err;
  }
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.err,
            "agmpi: warning: cannot sync the folder of pi1000.txt: Permission denied; the file "
            "is complete\n");
  ASSERT_EQ(chmod(box.c_str(), 0755), 0);
  EXPECT_EQ(agmpi_test::list_folder(box), "pi1000.txt ");
  EXPECT_EQ(agmpi_test::read_file(box + "/pi1000.txt"), expected_pi_file(1000));
}

// A folder, or a file that no rename can replace, under the result's name: status 3
// before the computation (no sizing report, no progress line), and nothing else left.
TEST(ProgramFolder, SomethingInTheWayIsFoundBeforeComputing) {
  struct Case {
    const char* label;
    const char* make;
    const char* undo;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", "mkdir pi1000.txt", "true", "cannot replace pi1000.txt: Is a directory"},
      {"immutable", "echo old > pi1000.txt && chattr +i pi1000.txt", "chattr -i pi1000.txt",
       "cannot replace pi1000.txt: Operation not permitted"},
      {"append-only", "echo old > pi1000.txt && chattr +a pi1000.txt", "chattr -a pi1000.txt",
       "cannot replace pi1000.txt: Operation not permitted"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string make = std::string(c.make) + " 2> /dev/null || exit 98";
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "1000", .setup = make, .after = std::string(c.undo) + " 2> /dev/null"});
    if (run.status == 98) {
      std::cout << "[ skip ] " << c.label << ": chattr does not work here\n";
      continue;
    }
    EXPECT_EQ(run.status, kExitFileNotWritten) << c.label << "\n" << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.label << "\n" << run.err;
    EXPECT_EQ(run.out.find("nfft="), std::string::npos) << c.label << "\n" << run.out;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1000.txt ") << c.label;
  }
}

}  // namespace
}  // namespace agmpi
