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
#include "expected_file.h"
#include "output_scan.h"
#include "pi_oracle.h"
#include "program_runner.h"

namespace agmpi {
namespace {

using agmpi_test::ProgramRun;
using agmpi_test::RunOptions;
using agmpi_test::TempFolder;

const std::string kBanner = "Calculation of PI using FFT and AGM, ver. LG1.1.2-MP1.5.2a.memsave\n";
const std::string kClosing = "Hit RETURN to exit.\n";

std::string prompt_text() {
  return "\nUsage: " + std::string(AGMPI_EXE) + " digits\n\nNumber of digits of pi to calculate?\n";
}

// Times vary from run to run; everything else of the output must not.
std::string without_times(const std::string& out) {
  return agmpi_test::without_times(out);
}

// The sizing report the program must print for nfft, from the self-test run here.
std::string sizing_report(int32_t nfft) {
  std::vector<double> d(nfft + 2);
  const RadixChoice r =
      radix_for_error(nfft, fft_error_test(nfft + 2, 10, nfft, FftArray{d.data()}));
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

std::string expected_pi_file(int64_t decimals) {
  return agmpi_test::expected_result_file("3.", agmpi_test::pi_decimals().substr(0, decimals),
                                          "e0");
}

TEST(ProgramRun, WithTheCountOnTheCommandLine) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "1000"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(without_times(run.out), kBanner + "initializing...\n" + sizing_report(256) +
                                        progress(kProgress256) +
                                        "writing pi1024.txt...\nT sec. (real time)\n");
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1024.txt ");
  EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file("pi1024.txt")),
                                         expected_pi_file(1024)),
            "");
}

TEST(ProgramRun, AnsweringThePrompt) {
  struct Case {
    std::string args;  // none, or more than one: the program prompts
    std::string input;
    bool no_input;
    int32_t nfft;
  };
  const Case cases[] = {
      {"", "1000\n\n", false, 256},
      {"10 20", " 1000 and the rest of the line\n\n", false, 256},
      {"", "", true, 2},         // no input at all
      {"", "\n\n", false, 2},    // an empty answer
      {"", "pi\n\n", false, 2},  // not a number
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const ProgramRun run =
        agmpi_test::run_agmpi(folder, {.args = c.args, .input = c.input, .no_input = c.no_input});
    const std::string name = c.nfft == 256 ? "pi1024.txt" : "pi8.txt";
    EXPECT_EQ(run.status, kExitOk) << c.input;
    EXPECT_EQ(run.err, "") << c.input;
    const std::string out = without_times(run.out);
    const std::string head = kBanner + prompt_text() + "initializing...\n" + sizing_report(c.nfft);
    EXPECT_EQ(out.substr(0, head.size()), head) << c.input;
    const std::string tail = "writing " + name + "...\nT sec. (real time)\n" + kClosing;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.input;
    EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file(name)),
                                           expected_pi_file(c.nfft == 256 ? 1024 : 8)),
              "")
        << c.input;
  }
}

TEST(ProgramRun, TextThatIsNotANumberCountsAsZero) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "many"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(agmpi_test::read_file(folder.file("pi8.txt")), "3.\n\n14159265\ne0\n");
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
    const std::string expected = c.args.empty() ? kBanner + prompt_text() + kClosing : kBanner;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), "");
  }
}

TEST(ProgramAllocationFailure, PrintsTheMessageAndEndsWithStatusOne) {
#ifdef AGMPI_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  // The largest count (nfft = 2^29, about 18 GiB of buffers) and one whose numbers fit
  // but whose arrays do not; the address space is limited to 1 GiB.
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

// A failed write: status 3, a message naming the file and the reason, the earlier
// result untouched, no other file left, and the end of the run as usual.
void expect_failed_write(const ProgramRun& run, const std::string& name, const std::string& reason,
                         bool prompted) {
  EXPECT_EQ(run.status, kExitFileNotWritten);
  EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  const std::string tail = std::string("T sec. (real time)\n") + (prompted ? kClosing : "");
  const std::string out = without_times(run.out);
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(ProgramFileFailure, UnwritableFolder) {
  TempFolder folder;
  const std::string ro = folder.file("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  agmpi_test::write_file(ro + "/pi1024.txt", "an earlier result\n");
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  // Root writes anywhere; the program then runs as nobody.
  const std::string wrapper =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = "1000", .wrapper = wrapper, .subfolder = "ro"});
  if (run.status == 126 || run.status == 127) {
    GTEST_SKIP() << "the user nobody cannot run " << AGMPI_EXE << " here: " << run.err;
  }
  expect_failed_write(run, "pi1024.txt", "Permission denied", false);
  EXPECT_EQ(run.out.find("writing"), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::read_file(ro + "/pi1024.txt"), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(ro), "pi1024.txt ");
}

TEST(ProgramFileFailure, FileSizeLimitMidWay) {
  // The file (about 80 KB) outgrows a 16 KiB limit on file size part of the way.
  TempFolder folder;
  agmpi_test::write_file(folder.file("pi65536.txt"), "an earlier result\n");
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.input = "65536\n\n", .setup = "trap '' XFSZ; ulimit -f 16"});
  expect_failed_write(run, "pi65536.txt", "File too large", true);
  EXPECT_NE(run.out.find("writing pi65536.txt...\n"), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::read_file(folder.file("pi65536.txt")), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi65536.txt ");
}

TEST(ProgramFileFailure, FullDisk) {
  // A 32 KiB file system of its own, in a mount namespace of its own, holding an
  // earlier result; the program's file does not fit.
  if (geteuid() != 0 || std::system("unshare -m true 2> /dev/null") != 0) {
    GTEST_SKIP() << "needs the right to mount a small file system";
  }
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("disk").c_str(), 0755), 0);
  const ProgramRun run = agmpi_test::run_agmpi(
      folder, {.args = "65536",
               .setup = "mount -t tmpfs -o size=32k agmpi_full . && cd \"$PWD\" &&"
                        " echo 'an earlier result' > pi65536.txt || exit 98",
               .subfolder = "disk",
               .after = "cat pi65536.txt > ../kept; ls -A > ../listing",
               .own_mounts = true});
  if (run.status == 98) GTEST_SKIP() << "cannot mount a tmpfs here";
  expect_failed_write(run, "pi65536.txt", "No space left on device", false);
  EXPECT_EQ(agmpi_test::read_file(folder.file("kept")), "an earlier result\n");
  EXPECT_EQ(agmpi_test::read_file(folder.file("listing")), "pi65536.txt\n");
}

TEST(ProgramRun, EveryLengthUpTo2To18AgainstTheOracle) {
  // Digit counts 8, 16, ..., 1048576 (nfft 2 .. 2^18), plus 1000 and 1027.
  std::vector<int32_t> counts = {1000, 1027};
  for (int32_t k = 1; k <= 18; ++k) counts.push_back(4 << k);
  int64_t worst_tail = 0;
  for (int32_t digits : counts) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = std::to_string(digits)});
    ASSERT_EQ(run.status, kExitOk) << digits << "\n" << run.err;
    const std::vector<int64_t> counts = agmpi_test::numbers_after(run.out, "calculating ");
    ASSERT_EQ(counts.size(), 1u) << run.out;
    const int64_t decimals = counts[0];
    const int32_t nfft = nfft_for_digits(digits);
    EXPECT_EQ(decimals % nfft, 0) << digits;
    const std::string name = "pi" + std::to_string(decimals) + ".txt";
    const std::string file = agmpi_test::read_file(folder.file(name));
    // The file must be laid out exactly; the decimals must be pi's but for the few at
    // the end that the last words can get wrong.
    std::string got = file.substr(0, file.rfind('e'));
    got.erase(std::remove_if(got.begin(), got.end(), [](char c) { return c < '0' || c > '9'; }),
              got.end());
    got.erase(0, 1);  // the 3
    const std::string want = agmpi_test::pi_decimals().substr(0, decimals);
    const int64_t wrong = agmpi_test::wrong_trailing_decimals(got, want);
    const int32_t iterations =
        static_cast<int32_t>(agmpi_test::numbers_after(run.out, "precision= ").size());
    const int64_t allowed =
        agmpi_test::allowed_wrong_decimals(static_cast<int32_t>(decimals / nfft), iterations);
    EXPECT_LE(wrong, allowed) << "digits " << digits;
    // The expected file: pi's decimals, with the tolerated tail as the program wrote it.
    std::string expected = want;
    if (wrong > 0 && wrong <= allowed && got.size() == want.size()) {
      expected.replace(want.size() - wrong, wrong, got.substr(got.size() - wrong));
    }
    EXPECT_EQ(
        agmpi_test::first_difference(file, agmpi_test::expected_result_file("3.", expected, "e0")),
        "")
        << "digits " << digits << ", " << name;
    std::cout << "[ info ] digits " << digits << " nfft " << nfft << " decimals " << decimals
              << " wrong trailing decimals " << wrong << "\n";
    worst_tail = std::max(worst_tail, wrong);
  }
  std::cout << "[ info ] most wrong trailing decimals over all lengths: " << worst_tail << "\n";
}

}  // namespace
}  // namespace agmpi
