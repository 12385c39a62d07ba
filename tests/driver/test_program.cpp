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
#include "support/expected_file.h"
#include "support/output_scan.h"
#include "support/pi_oracle.h"
#include "support/program_runner.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

const Engine engine = test::test_engine();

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
      radix_for_error(nfft, fft_error_test(engine, nfft + 2, 10, nfft, FftArray{d.data()}));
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

// What the runs below write. 1000 asked: nfft 256 and 1024 decimals computed at radix
// 10000 with a final scale of 256, so the error bound is 528 units of the last word and
// one word is withheld (pi's decimals 1021 to 1024 are 2788, far from a carry): 1020
// written. 65536 asked: nfft 16384, scale 16384, bound 32784, two words withheld
// (7272 1073): 65528. Nothing asked: nfft 2, scale 8, bound 32, one word (9265): 4.
const std::string kFile1000 = "pi1020.txt";
const std::string kFile65536 = "pi65528.txt";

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
                                        "writing pi1020.txt...\nT sec. (real time)\n");
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), "pi1020.txt ");
  EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file("pi1020.txt")),
                                         expected_pi_file(1020)),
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
    const std::string name = c.nfft == 256 ? "pi1020.txt" : "pi4.txt";
    EXPECT_EQ(run.status, kExitOk) << c.input;
    EXPECT_EQ(run.err, "") << c.input;
    const std::string out = without_times(run.out);
    const std::string head = kBanner + prompt_text() + "initializing...\n" + sizing_report(c.nfft);
    EXPECT_EQ(out.substr(0, head.size()), head) << c.input;
    const std::string tail = "writing " + name + "...\nT sec. (real time)\n" + kClosing;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.input;
    EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file(folder.file(name)),
                                           expected_pi_file(c.nfft == 256 ? 1020 : 4)),
              "")
        << c.input;
  }
}

TEST(ProgramRun, TextThatIsNotANumberCountsAsZero) {
  TempFolder folder;
  const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = "many"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(agmpi_test::read_file(folder.file("pi4.txt")), "3.\n\n1415\ne0\n");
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
  agmpi_test::write_file(ro + "/" + kFile1000, "an earlier result\n");
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  // Root writes anywhere; the program then runs as nobody.
  const std::string wrapper =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.args = "1000", .wrapper = wrapper, .subfolder = "ro"});
  if (run.status == 126 || run.status == 127) {
    GTEST_SKIP() << "the user nobody cannot run " << AGMPI_EXE << " here: " << run.err;
  }
  expect_failed_write(run, kFile1000, "Permission denied", false);
  EXPECT_EQ(run.out.find("writing"), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::read_file(ro + "/" + kFile1000), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(ro), kFile1000 + " ");
}

TEST(ProgramFileFailure, FileSizeLimitMidWay) {
  // The file (about 80 KB) outgrows a 16 KiB limit on file size part of the way.
  TempFolder folder;
  agmpi_test::write_file(folder.file(kFile65536), "an earlier result\n");
  const ProgramRun run =
      agmpi_test::run_agmpi(folder, {.input = "65536\n\n", .setup = "trap '' XFSZ; ulimit -f 16"});
  expect_failed_write(run, kFile65536, "File too large", true);
  EXPECT_NE(run.out.find("writing " + kFile65536 + "...\n"), std::string::npos) << run.out;
  EXPECT_EQ(agmpi_test::read_file(folder.file(kFile65536)), "an earlier result\n");
  EXPECT_EQ(agmpi_test::list_folder(folder.path()), kFile65536 + " ");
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
                        " echo 'an earlier result' > " +
                        kFile65536 + " || exit 98",
               .subfolder = "disk",
               .after = "cat " + kFile65536 + " > ../kept; ls -A > ../listing",
               .own_mounts = true});
  if (run.status == 98) GTEST_SKIP() << "cannot mount a tmpfs here";
  expect_failed_write(run, kFile65536, "No space left on device", false);
  EXPECT_EQ(agmpi_test::read_file(folder.file("kept")), "an earlier result\n");
  EXPECT_EQ(agmpi_test::read_file(folder.file("listing")), kFile65536 + "\n");
}

TEST(ProgramRun, EveryLengthUpTo2To18WritesOnlyPisDecimals) {
  // Digit counts 8, 16, ..., 1048576 (nfft 2 .. 2^18), plus 1000 and 1027.
  std::vector<int32_t> counts = {1000, 1027};
  for (int32_t k = 1; k <= 18; ++k) counts.push_back(4 << k);
  for (int32_t digits : counts) {
    TempFolder folder;
    const ProgramRun run = agmpi_test::run_agmpi(folder, {.args = std::to_string(digits)});
    ASSERT_EQ(run.status, kExitOk) << digits << "\n" << run.err;
    const std::vector<int64_t> computed = agmpi_test::numbers_after(run.out, "calculating ");
    const std::vector<int64_t> written = agmpi_test::numbers_after(run.out, "writing pi");
    ASSERT_EQ(computed.size(), 1u) << run.out;
    ASSERT_EQ(written.size(), 1u) << run.out;
    const int32_t nfft = nfft_for_digits(digits);
    ASSERT_EQ(computed[0] % nfft, 0) << digits;
    const int64_t digits_per_word = computed[0] / nfft;
    const std::string name = "pi" + std::to_string(written[0]) + ".txt";
    EXPECT_EQ(agmpi_test::list_folder(folder.path()), name + " ") << digits;
    // Whole words are withheld, at least enough that radix^w exceeds twice the bound
    // 2 P + 16 for the final scale P = 4 x 2^iterations, and at most 18 decimals.
    const int64_t withheld = computed[0] - written[0];
    EXPECT_EQ(withheld % digits_per_word, 0) << digits;
    EXPECT_GE(withheld, digits_per_word) << digits;
    EXPECT_LE(withheld, 18) << digits;
    const int64_t scale = int64_t{4} << agmpi_test::numbers_after(run.out, "precision= ").size();
    double span = 1.0;
    for (int64_t i = 0; i < withheld; ++i) span *= 10.0;
    EXPECT_GT(span, 2.0 * static_cast<double>(2 * scale + 16)) << digits;
    // Every decimal written is pi's, laid out exactly.
    const std::string file = agmpi_test::read_file(folder.file(name));
    EXPECT_EQ(agmpi_test::first_difference(file, expected_pi_file(written[0])), "")
        << "digits " << digits << ", " << name;
    std::cout << "[ info ] digits " << digits << " nfft " << nfft << ": " << computed[0]
              << " decimals computed, scale " << scale << ", " << withheld << " withheld, "
              << written[0] << " written\n";
  }
}

}  // namespace
}  // namespace agmpi
