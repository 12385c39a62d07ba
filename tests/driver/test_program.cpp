// The agmpi executable run as a user runs it, each time in a fresh folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/hooked_program.h"
#include "support/expected_file.h"
#include "support/fftmul_oracle.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/program_runner.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

using namespace std::string_literals;

const MulEngine engine(test::test_engine());

using agmpi_test::ProgramRun;
using agmpi_test::RunOptions;
using agmpi_test::TempFolder;

const std::string kBanner = "Calculation of PI using FFT and AGM, ver. LG1.1.2-MP1.5.2a.memsave\n";
const std::string kClosing = "Hit RETURN to exit.\n";

std::string prompt_text() {
  return "\nUsage: " + std::string(AGMPI_EXE) +
         " [OPTION]... [DIGITS]\n\nNumber of digits of pi to calculate?\n";
}

// The name on the run's "writing <name>..." line, "" when there is none.
std::string written_name(const std::string& out) {
  const size_t at = out.find("writing ");
  if (at == std::string::npos) return "";
  const size_t end = out.find("...\n", at);
  return end == std::string::npos ? "" : out.substr(at + 8, end - at - 8);
}

// The name of the result file that a run for args writes, learnt from a run in a
// folder of its own, for the tests that put an earlier result of that name in place.
std::string result_name_for(const std::string& args) {
  TempFolder folder;
  return written_name(agmpi_test::run_agmpi(folder, {.args = args}).out);
}

std::string without_times(const std::string& out) {
  return agmpi_test::without_times(out);
}

// The sizing report the program must print for nfft, from the self-test run here.
std::string sizing_report(int32_t nfft) {
  test::Arr d(nfft);
  const RadixChoice r = radix_for_error(nfft, fft_error_test(engine, nfft + 2, 10, nfft, d.view()));
  char text[256];
  std::snprintf(text, sizeof text,
                "nfft= %d\nradix= %d\nerror_margin= %g\ncalculating %lld digits of PI...\n", nfft,
                r.radix, r.error_margin, static_cast<long long>(nfft) * r.digits_per_word);
  return text;
}

std::string progress(const std::vector<int>& precisions) {
  std::string lines = "AGM iteration\n";
  for (int p : precisions) lines += "precision= " + std::to_string(p) + ": T sec\n";
  return lines;
}

const std::vector<int> kProgress256 = {48, 80, 176, 352, 688, 1392};

// 1000 asked: nfft 256 and 1024 decimals computed at radix 10000, the file named on the
// "writing" line holding the first of them.
std::string expected_pi_file(int64_t decimals) {
  return agmpi_test::expected_result_file("3.", agmpi_test::pi_decimals().substr(0, decimals),
                                          "e0");
}

// The file a successful run wrote: named on its "writing" line, alone in the folder,
// and holding pi's decimals exactly laid out.
void expect_pi_file(const TempFolder& folder, const ProgramRun& run, const std::string& label) {
  const std::string name = written_name(run.out);
  ASSERT_NE(name, "") << label << "\n" << run.out;
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << label;
  const std::vector<int64_t> written = agmpi_test::numbers_after(name, "pi");
  ASSERT_EQ(written.size(), 1u) << name;
  EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file(name)),
                                         expected_pi_file(written[0])),
            "")
      << label;
}

// The line after "initializing...": the workers of the run, by default the processors
// this process may run on (a test and the program it starts share them).
std::string threads_line(int32_t threads = 0) {
  return "threads= " + std::to_string(threads != 0 ? threads : available_processors()) + "\n";
}

TEST(ProgramRun, WithTheCountOnTheCommandLine) {
  struct Case {
    const char* args;
    int32_t threads;  // 0: the default
  };
  for (const Case& c :
       {Case{"1000", 0}, Case{"' +1000 '", 0}, Case{"-- 1000", 0}, Case{"-t 1 1000", 1},
        Case{"-t3 1000", 3}, Case{"--threads 2 -- 1000", 2}, Case{"--threads=16 1000", 16}}) {
    const char* args = c.args;
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = args});
    EXPECT_EQ(run.status, kExitOk) << args;
    EXPECT_EQ(run.err, "") << args;
    const std::string name = written_name(run.out);
    EXPECT_EQ(agmpi_test::without_roundoff(without_times(run.out)),
              kBanner + "initializing...\n" + threads_line(c.threads) + sizing_report(256) +
                  progress(kProgress256) + "roundoff= D\nwriting " + name +
                  "...\nT sec. (real time)\n")
        << args;
    // The products' largest distance from an integer lies within the margin the radix
    // rule allowed them (4.61542e-06 at nfft 256).
    const double roundoff = agmpi_test::roundoff_of(run.out);
    EXPECT_GT(roundoff, 0.0) << args;
    EXPECT_LE(roundoff, 4.61542e-06) << args;
    expect_pi_file(folder, run, args);
  }
}

// Shell wrappers that run the program on a standard input of their own: closed, or
// endless without a line end (all NULs, all 7s), after what the run's input holds.
const std::string kStdinClosed = "sh -c 'exec \"$0\" \"$@\" <&-'";
const std::string kStdinZeros = "sh -c 'exec \"$0\" \"$@\" < /dev/zero'";
const std::string kStdinEndlessSevens =
    "sh -c '{ cat; tr \"\\\\0\" 7 < /dev/zero 2> /dev/null; } | \"$0\" \"$@\"'";

TEST(ProgramRun, AnsweringThePrompt) {
  struct Case {
    std::string args;
    std::string input;
    std::string wrapper = {};
  };
  const Case cases[] = {
      {"", "1000\n\n"},
      {"", " +1000\t \n"},
      {"--", "1000\r\nthe wait for RETURN takes any line\n"},
      {"", "1000\nand a NUL \0 in it\n"s},
      {"", "1000\n"},  // the end of input ends the wait for RETURN
      // The wait reads no further than the answer's bound into a line without an end.
      {"", "1000\n", kStdinEndlessSevens},
      {"-t 2", "1000\n\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const ProgramRun run =
        agmpi_test::run_agmpi(folder, {.args = c.args, .input = c.input, .wrapper = c.wrapper});
    EXPECT_EQ(run.status, kExitOk) << c.input;
    EXPECT_EQ(run.err, "") << c.input;
    const std::string out = without_times(run.out);
    const std::string head = kBanner + prompt_text() + "initializing...\n" +
                             threads_line(c.args == "-t 2" ? 2 : 0) + sizing_report(256);
    EXPECT_EQ(out.substr(0, head.size()), head) << c.input;
    const std::string tail =
        "writing " + written_name(run.out) + "...\nT sec. (real time)\n" + kClosing;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.input;
    expect_pi_file(folder, run, c.input);
  }
}

// Every mistake on the command line or in the answer: the banner as always, one line
// saying what was wrong and what is accepted, the usage line, status 2, nothing
// computed and no file; after a prompt the wait for RETURN still follows.
TEST(ProgramUsageError, TableOfCountsAndOptions) {
  struct Case {
    std::string args;
    std::string input;  // answered to the prompt when args has no count
    bool prompted;
    std::string message;
    std::string wrapper = {};  // standard input of its own
  };
  const std::string digits = "; DIGITS is a whole number from 1 to 2147483647";
  const std::string options =
      "; the options are -h, --help, --version, -t N, --threads N, --verify";
  const std::string threads = "; the thread count is a whole number from 1 to 1024";
  const Case cases[] = {
      {"0", "", false, "digit count out of range '0'" + digits},
      {"-5", "", false, "negative digit count '-5'" + digits},
      {"-- -5", "", false, "negative digit count '-5'" + digits},
      {"2147483648", "", false, "digit count out of range '2147483648'" + digits},
      {"123456789012345678901234567890", "", false,
       "digit count out of range '123456789012345678901234567890'" + digits},
      {"many", "", false, "digit count not a decimal number 'many'" + digits},
      {"12abc", "", false, "digit count not a decimal number '12abc'" + digits},
      {"''", "", false, "no digit count given ''" + digits},
      {"10 20", "", false,
       "a second operand '20'; one DIGITS operand is accepted, after the options"},
      {std::string(10000, '1'), "", false,
       "digit count out of range '" + std::string(40, '1') + "...'" + digits},
      {"-x 1000", "", false, "unknown option '-x'" + options},
      {"-t 0 1000", "", false, "thread count out of range '0'" + threads},
      {"--threads=1025 1000", "", false, "thread count out of range '1025'" + threads},
      {"-t -2 1000", "", false, "negative thread count '-2'" + threads},
      {"-tx 1000", "", false, "thread count not a decimal number 'x'" + threads},
      {"--threads 5000", "", false, "thread count out of range '5000'" + threads},
      {"-t 0", "", false, "thread count out of range '0'" + threads},
      {"--threads", "", false, "option without its value '--threads'" + options},
      {"1000 -t 2", "", false, "option '-t' after DIGITS; options go before DIGITS"},
      {"1000 --threads=2", "", false,
       "option '--threads=2' after DIGITS; options go before DIGITS"},
      {"--version=2", "", false, "unexpected value in option '--version=2'" + options},
      {"", "99999999999\n\n", true, "digit count out of range '99999999999'" + digits},
      {"", "-3\n\n", true, "negative digit count '-3'" + digits},
      {"", "pi\n\n", true, "digit count not a decimal number 'pi'" + digits},
      {"", "1000 and the rest of the line\n\n", true,
       "digit count not a decimal number '1000 and the rest of the line'" + digits},
      {"", "\n\n", true, "no digit count given ''" + digits},
      {"", "", true, "no digit count before the end of input" + digits},
      {"", "", true, "no digit count before the end of input" + digits, kStdinClosed},
      {"", "12\0junk\n\n"s, true, "NUL character in the answer" + digits},
      {"", std::string(5000, '1') + "\n\n", true,
       "answer longer than 4096 characters '" + std::string(40, '1') + "...'" + digits},
      // Input without a line end: the prompt and the wait each read a bounded part.
      {"", "", true, "NUL character in the answer" + digits, kStdinZeros},
      {"", "", true,
       "answer longer than 4096 characters '" + std::string(40, '7') + "...'" + digits,
       kStdinEndlessSevens},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = c.args,
                                                          .input = c.input,
                                                          .no_input = c.prompted && c.input.empty(),
                                                          .wrapper = c.wrapper});
    const std::string label = "args [" + c.args.substr(0, 60) + "] input [" +
                              c.input.substr(0, 60) + "] wrapper [" + c.wrapper + "]";
    EXPECT_EQ(run.status, kExitUsage) << label;
    EXPECT_EQ(run.err, "agmpi: " + c.message + "\nusage: agmpi [OPTION]... [DIGITS]\n") << label;
    EXPECT_EQ(run.out, c.prompted ? kBanner + prompt_text() + kClosing : kBanner) << label;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << label;
  }
}

TEST(ProgramUsageError, AnIsaThatNamesNoBuildIsOne) {
  for (const char* answer : {"", "1000\n\n"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder,
        {.args = *answer == '\0' ? "1000" : "", .input = answer, .setup = "export AGMPI_ISA=sse9"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err.substr(0, 40), "agmpi: AGMPI_ISA=\"sse9\" names no build; ") << run.err;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

TEST(ProgramHelpAndVersion, PrintOnlyThemselvesAndSucceed) {
  // Either answers whatever the other words are, mistakes and words after DIGITS too.
  for (const char* args : {"-h", "--help", "--help 1000", "--version --help", "-h 12abc",
                           "--help extra words", "-x --help -t", "1000 -h", "1 2 --help"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = args, .no_input = true});
    EXPECT_EQ(run.status, kExitOk) << args;
    EXPECT_EQ(run.err, "") << args;
    EXPECT_EQ(run.out.substr(0, 34), "usage: agmpi [OPTION]... [DIGITS]\n") << args;
    EXPECT_EQ(run.out.find("Calculation of PI"), std::string::npos) << args;
    // The options and the exit statuses, each status on a line of its own.
    for (const char* part :
         {"-h, --help", "--version", "-t, --threads N", "--verify", "Exit status:", "  0  ",
          "  1  ", "  2  ", "  3  ", "  4  ", "  5  ", "signal"}) {
      EXPECT_NE(run.out.find(part), std::string::npos) << args << ": " << part;
    }
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << args;
  }
  for (const char* args :
       {"--version", "--version 1000", "--version --", "--version extra words", "10 --version"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = args, .no_input = true});
    EXPECT_EQ(run.status, kExitOk) << args;
    EXPECT_EQ(run.err, "") << args;
    EXPECT_EQ(run.out, "agmpi ver. LG1.1.2-MP1.5.2a.memsave\n") << args;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "") << args;
  }
}

// The bytes A of a refusal "agmpi: the run needs <needed> bytes of memory; <words> A", the
// whole of err; -1 when err is not that line.
int64_t bytes_allowed(const std::string& err, int64_t needed, const std::string& words) {
  const std::string head =
      "agmpi: the run needs " + std::to_string(needed) + " bytes of memory; " + words + " ";
  if (err.rfind(head, 0) != 0 || err.size() < head.size() + 2 || err.back() != '\n') return -1;
  const std::string number = err.substr(head.size(), err.size() - head.size() - 1);
  if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(number);
}

TEST(ProgramAllocationFailure, PrintsTheMessageAndEndsWithStatusOne) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  // Counts whose first run length needs more than the address-space limit leaves once
  // the program's own mappings and its workers' stacks are counted, refused before
  // anything is computed: the largest under 1 GiB, on the command line and after a
  // prompt (the wait for RETURN follows), and ten million digits with one worker under
  // 64 MiB. The message tells the bytes of that length's buffers, names the limit, and
  // tells what it leaves, less than the limit itself.
  struct Case {
    const char* args;
    const char* input;
    int32_t digits;
    int32_t threads;  // 0 for the default
    int64_t limit_kib;
  };
  const Case cases[] = {
      {"2147483647", "", 2147483647, 0, 1048576},
      {"", "2147483647\n\n", 2147483647, 0, 1048576},
      {"-t 1 10000000", "", 10000000, 1, 65536},
  };
  for (const Case& c : cases) {
    // The emulator alone takes more than 64 MiB of address space.
    if (*agmpi_test::kExeEmulator != '\0' && c.limit_kib < 1048576) continue;
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder,
        {.args = c.args, .input = c.input, .setup = "ulimit -v " + std::to_string(c.limit_kib)});
    const bool prompted = *c.args == '\0';
    EXPECT_EQ(run.status, kExitNoMemory) << c.args;
    EXPECT_EQ(run.out, kBanner + (prompted ? prompt_text() : "") + "initializing...\n" +
                           threads_line(c.threads) + "Allocation Failure!\n" +
                           (prompted ? kClosing : ""))
        << c.args;
    const int64_t needed = run_buffer_bytes(smallest_length_for(c.digits, 4));
    const int64_t allowed = bytes_allowed(run.err, needed, "the address-space limit allows");
    EXPECT_GE(allowed, 0) << c.args << ": " << run.err;
    EXPECT_LT(allowed, c.limit_kib * 1024) << run.err;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

TEST(ProgramAllocationFailure, TheWorkersStacksComeOffTheAddressSpace) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  if (*agmpi_test::kExeEmulator != '\0') {
    GTEST_SKIP() << "the emulator's own mappings and stacks fall under the same limit";
  }
  // Each thread's stack is as large as the stack limit, 1 GB here, and the address space
  // holds 3 GB: the buffers of 1000 digits and one worker's stack fit, the four workers'
  // stacks of -t 5 leave nothing, and that run is refused before its buffers exist rather
  // than failing to start a thread.
  struct Case {
    int32_t threads;
    bool refused;
  };
  for (const Case& c : {Case{2, false}, Case{5, true}}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder, {.args = "-t " + std::to_string(c.threads) + " 1000",
                 .setup = "ulimit -s 1000000 && ulimit -v 3000000 || exit 98"});
    ASSERT_NE(run.status, 98) << run.err;
    if (!c.refused) {
      EXPECT_EQ(run.status, kExitOk) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1000.txt ");
      continue;
    }
    EXPECT_EQ(run.status, kExitNoMemory) << run.err;
    EXPECT_EQ(run.out,
              kBanner + "initializing...\n" + threads_line(c.threads) + "Allocation Failure!\n");
    const int64_t needed = run_buffer_bytes(smallest_length_for(1000, 4));
    EXPECT_EQ(bytes_allowed(run.err, needed, "the address-space limit allows"), 0) << run.err;
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

TEST(ProgramAllocationFailure, AWorkerThatCannotStartIsOne) {
  // The memory check counts every worker's stack, so a thread that cannot start is one
  // the system refuses for another reason: here the limit on a user's processes, which
  // binds every user but root. The program runs as nobody, in a folder open to every
  // user, with room for a few of the 31 threads that -t 32 starts.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(
      folder, {.args = "-t 32 1000",
               .setup = "chmod 0777 . && ulimit -u 8 || exit 98",
               .wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups"});
  if (run.status == 126 || run.status == 127) {
    GTEST_SKIP() << "the user nobody cannot run " << AGMPI_EXE << " here: " << run.err;
  }
  ASSERT_NE(run.status, 98) << run.err;
  EXPECT_EQ(run.status, kExitNoMemory) << run.err;
  EXPECT_EQ(run.out, kBanner + "initializing...\n" + threads_line(32) + "Allocation Failure!\n");
  EXPECT_EQ(run.err.rfind("agmpi: cannot start worker thread ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
}

// The workers share out the passes, never the result: every worker count writes the
// file of one worker, byte for byte, and prints the same lines (the progress, whose
// precision comes from the numbers, and the largest round-off of any product among
// them), at a power of two and at a mixed length long enough for every pass to split.
TEST(ProgramRun, AnyWorkerCountWritesTheFileOfOne) {
  for (const char* digits : {"1000", "300000"}) {
    std::string one, one_out;
    for (const char* threads : {"1", "2", "3", "7", "16"}) {
      TempFolder folder;
      const ProgramRun run =
          agmpi_test::run_agmpi(folder, {.args = std::string("-t ") + threads + " " + digits});
      ASSERT_EQ(run.status, kExitOk) << digits << " -t " << threads << ": " << run.err;
      const std::string file =
          agmpi_test::read_file(folder.file("pi" + std::string(digits) + ".txt"));
      std::string out = without_times(run.out);
      out.erase(out.find("threads= "),
                out.find('\n', out.find("threads= ")) - out.find("threads= "));
      if (one.empty()) {
        one = file;
        one_out = out;
        expect_pi_file(folder, run, digits);
      } else {
        EXPECT_TRUE(file == one) << digits << " decimals: -t " << threads << " differs from -t 1";
        EXPECT_EQ(out, one_out) << digits << " decimals: -t " << threads;
      }
    }
  }
}

// A result file that cannot be had: status 3, the reason on stderr, found before any
// work (no "precision=" line and no "writing" line), nothing left behind, the end of
// the run as usual.
void expect_refused_file(const ProgramRun& run, const std::string& reason, bool prompted) {
  EXPECT_EQ(run.status, kExitFileNotWritten) << run.err;
  EXPECT_NE(run.err.find("agmpi: cannot "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("precision="), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("writing"), std::string::npos) << run.out;
  const std::string tail = std::string("T sec. (real time)\n") + (prompted ? kClosing : "");
  const std::string out = without_times(run.out);
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(ProgramFileFailure, UnwritableFolder) {
  const std::string name = result_name_for("1000");
  ASSERT_NE(name, "");
  TempFolder folder;
  const std::string ro = folder.file("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  agmpi_test::write_file(ro + "/" + name, "an earlier result\n");
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  // Root writes anywhere; the program then runs as nobody.
  const std::string wrapper =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = "1000", .wrapper = wrapper, .subfolder = "ro"});
  if (run.status == 126 || run.status == 127) {
    GTEST_SKIP() << "the user nobody cannot run " << AGMPI_EXE << " here: " << run.err;
  }
  expect_refused_file(run, "Permission denied", false);
  EXPECT_EQ(run.out.find("nfft="), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::read_file(ro + "/" + name), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(ro), name + " ");
}

TEST(ProgramFileFailure, MissingFolder) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(
      folder, {.args = "1000", .setup = "mkdir gone && cd gone && rmdir \"$PWD\" || exit 98"});
  ASSERT_NE(run.status, 98);
  expect_refused_file(run, "No such file or directory", false);
  EXPECT_EQ(run.out.find("nfft="), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
}

TEST(ProgramFileFailure, FileSizeLimit) {
  // The file (about 80 KB) outgrows a 16 KiB limit on file size; the limit's signal is
  // left at its default, which would kill a program that did not ignore it.
  const std::string name = result_name_for("65536");
  ASSERT_NE(name, "");
  TempFolder folder;
  agmpi_test::write_file(folder.file(name), "an earlier result\n");
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.input = "65536\n\n", .setup = "trap - XFSZ; ulimit -f 16"});
  expect_refused_file(run, "File too large", true);
  EXPECT_EQ(agmpi_test::read_file(folder.file(name)), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ");
}

TEST(ProgramFileFailure, FullDisk) {
  // A 32 KiB file system of its own, in a mount namespace of its own, holding an
  // earlier result; the program's file does not fit.
  if (geteuid() != 0 || std::system("unshare -m true 2> /dev/null") != 0) {
    GTEST_SKIP() << "needs the right to mount a small file system";
  }
  const std::string name = result_name_for("65536");
  ASSERT_NE(name, "");
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("disk").c_str(), 0755), 0);
  const ProgramRun run = agmpi_test::run_agmpi(
      folder, {.args = "65536",
               .setup = "mount -t tmpfs -o size=32k agmpi_full . && cd \"$PWD\" &&"
                        " echo 'an earlier result' > " +
                        name + " || exit 98",
               .subfolder = "disk",
               .after = "cat " + name + " > ../kept; ls -A > ../listing",
               .own_mounts = true});
  if (run.status == 98) GTEST_SKIP() << "cannot mount a tmpfs here";
  expect_refused_file(run, "No space left on device", false);
  EXPECT_EQ(agmpi_test::read_file(folder.file("kept")), "an earlier result\n");
  EXPECT_EQ(agmpi_test::read_file(folder.file("listing")), name + "\n");
}

// Standard output to a device that refuses every write: the failure told on stderr at
// the end and status 5, the result file complete all the same; a file failure says
// more and keeps its status 3.
TEST(ProgramStdoutFailure, ToDevFull) {
  const std::string to_full = "sh -c 'exec \"$0\" \"$@\" > /dev/full'";
  {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "1000", .wrapper = to_full});
    EXPECT_EQ(run.status, kExitStdoutFailed);
    EXPECT_EQ(run.err, "agmpi: cannot write standard output: No space left on device\n");
    // The "writing" line went nowhere; the one file in the folder is the result.
    const std::string listing = agmpi_test::list_folder(folder.path());
    ASSERT_EQ(listing.substr(0, 2), "pi") << listing;
    const std::string name = listing.substr(0, listing.size() - 1);
    EXPECT_EQ(name.find(' '), std::string::npos) << listing;
    const std::vector<int64_t> written = agmpi_test::numbers_after(name, "pi");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(agmpi_test::read_file(folder.file(name)), expected_pi_file(written[0]));
  }
  for (const char* args : {"--version", "--help"}) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = args, .wrapper = to_full});
    EXPECT_EQ(run.status, kExitStdoutFailed) << args;
    EXPECT_EQ(run.err, "agmpi: cannot write standard output: No space left on device\n") << args;
  }
  {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(
        folder,
        {.args = "1000", .setup = "mkdir gone && cd gone && rmdir \"$PWD\"", .wrapper = to_full});
    EXPECT_EQ(run.status, kExitFileNotWritten) << run.err;
    EXPECT_NE(run.err.find("cannot write standard output"), std::string::npos) << run.err;
  }
}

TEST(ProgramRun, ExactlyTheDecimalsAskedAtEveryKindOfLength) {
  // Counts that reach every odd factor of the length at small sizes, cross the steps
  // between lengths, end on a group, a line and a block of the layout, or are followed
  // in pi by a run of 9s (761) or 0s (17533, 193033); and every power of four to 2^20.
  std::vector<int32_t> counts = {1,    4,    5,    10,   11,    12,    50,    761,    1000,   1024,
                                 1025, 3072, 5000, 7168, 12288, 17533, 40000, 193033, 1000000};
  for (int32_t digits = 16; digits <= (1 << 20); digits *= 4) counts.push_back(digits);
  for (int32_t digits : counts) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = std::to_string(digits)});
    ASSERT_EQ(run.status, kExitOk) << digits << "\n" << run.err;
    const std::vector<int64_t> nfft = agmpi_test::numbers_after(run.out, "nfft= ");
    const std::vector<int64_t> computed = agmpi_test::numbers_after(run.out, "calculating ");
    const std::vector<int64_t> written = agmpi_test::numbers_after(run.out, "writing pi");
    ASSERT_EQ(nfft.size(), 1u) << run.out;
    ASSERT_EQ(computed.size(), 1u) << run.out;
    ASSERT_EQ(written.size(), 1u) << run.out;
    EXPECT_TRUE(run_length_allowed(nfft[0])) << digits;
    EXPECT_EQ(written[0], digits);
    EXPECT_GE(computed[0], digits + guard_decimals(computed[0])) << digits;
    const std::string name = "pi" + std::to_string(digits) + ".txt";
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << digits;
    // Every decimal written is pi's, laid out exactly.
    const std::string file = agmpi_test::read_file(folder.file(name));
    EXPECT_EQ(agmpi_test::first_difference(file, expected_pi_file(digits)), "")
        << "digits " << digits << ", " << name;
    std::cout << "[ info ] digits " << digits << " nfft " << nfft[0] << ": " << computed[0]
              << " decimals computed\n";
  }
}

}  // namespace
}  // namespace agmpi
