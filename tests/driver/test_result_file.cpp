// The layout of the result file and its writing through a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/expected_file.h"
#include "support/program_runner.h"
#include "support/text_stream.h"

namespace agmpi {
namespace {

using agmpi_test::expected_result_file;

std::string lay_out(const std::string& text) {
  std::string file;
  lay_out_result_text(text.c_str(), [&file](char c) { file += c; });
  return file;
}

// Decimals that show where each one went: 0123456789 repeated, shifted by one every
// ten, so that no two neighbouring groups are equal.
std::string marked_decimals(size_t count) {
  std::string d;
  for (size_t i = 0; i < count; ++i) d += char('0' + (i + i / 10) % 10);
  return d;
}

TEST(ResultLayout, SixteenDecimalsMakeFourLines) {
  EXPECT_EQ(lay_out("3.1415926535897932e0"), "3.\n\n1415926535 897932\ne0\n");
}

TEST(ResultLayout, ThousandTwentyFourDecimalsAsTheTableShows) {
  const std::string decimals = marked_decimals(1024);
  const std::string file = lay_out("3." + decimals + "e0");
  EXPECT_EQ(agmpi_test::first_difference(file, expected_result_file("3.", decimals, "e0")), "");
  // Line by line: 1 "3.", 2 empty, 3..22 full lines, 23 empty, 24 the last 24
  // decimals, 25 "e0", and nothing after.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(file.substr(start, end - start));
  }
  ASSERT_EQ(start, file.size());
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "3.");
  EXPECT_EQ(lines[1], "");
  for (int i = 2; i < 22; ++i) {
    EXPECT_EQ(lines[i].size(), 54u) << "line " << i + 1;
    EXPECT_NE(lines[i].back(), ' ') << "line " << i + 1;
  }
  EXPECT_EQ(lines[22], "");
  EXPECT_EQ(lines[23], decimals.substr(1000, 10) + " " + decimals.substr(1010, 10) + " " +
                           decimals.substr(1020, 4));
  EXPECT_EQ(lines[24], "e0");
}

TEST(ResultLayout, BlankLineAfterEveryTwentyLines) {
  const std::string decimals = marked_decimals(4 * 4096);  // like every count, not a multiple of 10
  const std::string file = lay_out("3." + decimals + "e0");
  EXPECT_EQ(agmpi_test::first_difference(file, expected_result_file("3.", decimals, "e0")), "");
  size_t blank_lines = 0;
  for (size_t at = file.find("\n\n"); at != std::string::npos; at = file.find("\n\n", at + 1)) {
    ++blank_lines;
  }
  EXPECT_EQ(blank_lines, 1 + decimals.size() / 1000);
}

TEST(ResultLayout, NoBlankAfterTheLastDecimalAndFullLinesEndAtOnce) {
  // A count that fills a group gets no blank after its last decimal; one that fills a
  // line ends it at once, so an empty line precedes the exponent; one that fills a
  // block of twenty lines adds the block's empty line too.
  EXPECT_EQ(lay_out("3.0123456789e0"), "3.\n\n0123456789\ne0\n");
  EXPECT_EQ(lay_out("3.01234567891234567890e0"), "3.\n\n0123456789 1234567890\ne0\n");
  for (size_t count : {16, 20, 50, 100, 1000, 1020, 2000}) {
    const std::string decimals = marked_decimals(count);
    const std::string file = lay_out("3." + decimals + "e0");
    EXPECT_EQ(agmpi_test::first_difference(file, expected_result_file("3.", decimals, "e0")), "")
        << count;
    EXPECT_EQ(file.find(" \n"), std::string::npos) << count;
    const std::string empty_lines = count % 1000 == 0 ? "\n\n" : count % 50 == 0 ? "\n" : "";
    const std::string last_line_end = decimals.substr(count - 4) + "\n" + empty_lines + "e0\n";
    ASSERT_GE(file.size(), last_line_end.size());
    EXPECT_EQ(file.substr(file.size() - last_line_end.size()), last_line_end) << count;
  }
  // 1000 decimals: twenty full lines, the block's empty line, the line end after the
  // last decimal and the exponent; 1020: the block's empty line, then the two groups
  // that follow it.
  EXPECT_EQ(lay_out("3." + marked_decimals(1000) + "e0").size(), 4 + 20 * 55 + 2 + 3);
  const std::string file = lay_out("3." + marked_decimals(1020) + "e0");
  EXPECT_EQ(file.substr(4 + 20 * 55), "\n" + marked_decimals(1020).substr(1000, 10) + " " +
                                          marked_decimals(1020).substr(1010) + "\ne0\n");
}

TEST(ResultLayout, OtherExponentsAndSignsPassThrough) {
  // Whatever stands before the decimals is put on a line of its own; the exponent part
  // is copied as it is.
  EXPECT_EQ(lay_out("-3.14e-12"), "-\n\n3.\n\n14\ne-12\n");
  EXPECT_EQ(lay_out("3.14"), "3.\n\n14\n\n");
}

TEST(DecimalsProven, TheDecimalsAfterTheCountDecideByTheirDistanceFromACarry) {
  struct Case {
    const char* decimals;
    int64_t digits;
    int64_t error_bound;
    bool proven;
  };
  const Case cases[] = {
      {"14159265358979323846", 4, 32, true},
      {"14159265358979323846", 20, 32, false},  // nothing after the count
      {"14159265358979323846", 21, 32, false},  // fewer computed than asked
      // The ends of the range: the value after the count equal to the bound and to
      // 10^t - 1 - bound pass, one beyond fails.
      {"1234000032", 4, 32, true},
      {"1234000031", 4, 32, false},
      {"1234999967", 4, 32, true},
      {"1234999968", 4, 32, false},
      // A tail of 0s or of 9s long enough to hide a carry, whatever comes after it.
      {"12340000000000000000000005", 4, 32, false},
      {"12349999999999999999999990", 4, 32, false},
      // One decimal other than 0 and 9 in the lead settles it, even far from the end.
      {"12340000000000000000000100000000000000000000", 4, 32, true},
      {"12349999999999999999999989999999999999999999", 4, 32, true},
      // Lead all 0s but the last 18 decimals large enough; lead all 9s and small enough.
      {"12340000000000000000000100000000000000000000", 4, 32, true},
      {"1234000000000000000000000000000000000000064", 4, 32, true},
      {"1234999999999999999999999999999999999999935", 4, 32, true},
      {"1234999999999999999999999999999999999999968", 4, 32, false},
  };
  for (const Case& c : cases) {
    const std::string d = c.decimals;
    EXPECT_EQ(decimals_proven(d.c_str(), static_cast<int64_t>(d.size()), c.digits, c.error_bound),
              c.proven)
        << d << " digits " << c.digits << " bound " << c.error_bound;
  }
}

TEST(DecimalsProven, CutsTheTextInPlaceBehindTheCountAsked) {
  char text[] = "3.14159265358979323846e0";
  cut_decimals(text, 8);
  EXPECT_STREQ(text, "3.14159265e0");
  // The error bound for scale 8 is 32 units: 0.5358979323846 is far from a carry.
  EXPECT_EQ(result_error_bound(8), 32);
  char pi[] = "3.14159265358979323846e0";
  EXPECT_TRUE(keep_proven_decimals(5, 4, 8, 7, pi));
  EXPECT_STREQ(pi, "3.1415926e0");
  // 9999 9998 after the count lies within 32 of 10^8: nothing is proven and the text
  // stays as it is.
  char near_carry[] = "3.141599999998e0";
  EXPECT_FALSE(keep_proven_decimals(3, 4, 8, 4, near_carry));
  EXPECT_STREQ(near_carry, "3.141599999998e0");
}

TEST(ResultFileName, FitsTheLargestCount) {
  char name[40];
  result_file_name(int64_t{1} << 31, name, sizeof name);
  EXPECT_STREQ(name, "pi2147483648.txt");
  result_file_name(16, name, sizeof name);
  EXPECT_STREQ(name, "pi16.txt");
}

class WriteResultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  agmpi_test::TempFolder folder_;
  std::filesystem::path saved_;
};

// Both kinds of temporary file: each replaces an existing result only when complete,
// leaves nothing else behind, and gets the mode an ordinary create gives (0666 less the
// umask), not the private one of mkstemp.
TEST_F(WriteResultFile, ReplacesAnExistingFileAndLeavesNothingElse) {
#ifndef _WIN32
  const mode_t mask = umask(027);
#endif
  for (TempKind kind : {TempKind::kUnnamedIfPossible, TempKind::kNamed}) {
    const char* label = kind == TempKind::kNamed ? "named" : "unnamed";
    agmpi_test::write_file("pi16.txt", "an older result\n");
    FILE* out = agmpi_test::temporary_file();
    ASSERT_NE(out, nullptr);
    ResultFile file;
    ASSERT_TRUE(create_result_file(kind, file, stderr)) << label;
    if (kind == TempKind::kNamed) {
      EXPECT_EQ(agmpi_test::list_folder("."), std::string(file.temp_name) + " pi16.txt ");
    }
    // A reservation beyond the text is cut back to it.
    ASSERT_TRUE(reserve_result_file(file, 4096, stderr)) << label;
    EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "an older result\n") << label;
    // A room of a few bytes makes the writer flush many small blocks.
    char room[5];
    EXPECT_TRUE(
        write_result_file(file, 16, "3.1415926535897932e0", {room, sizeof room}, out, stderr))
        << label;
    EXPECT_EQ(file.handle, kNoFile);
    EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "3.\n\n1415926535 897932\ne0\n") << label;
    EXPECT_EQ(agmpi_test::list_folder("."), "pi16.txt ") << label;
    std::rewind(out);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "writing pi16.txt...\n");
    std::fclose(out);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat("pi16.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << label;
#endif
  }
#ifndef _WIN32
  umask(mask);
#endif
}

// The writer copies the layout's runs into its blocks: rooms shorter than a group, and
// ones that cut groups, lines and blocks of lines anywhere, give the file the layout
// gives.
TEST_F(WriteResultFile, BlocksOfAnySizeGiveTheLayout) {
  const std::string decimals = marked_decimals(2024);
  const std::string text = "3." + decimals + "e0";
  const std::string expected = expected_result_file("3.", decimals, "e0");
  for (size_t size : {1, 3, 7, 11, 55, 1101, 4096}) {
    ResultFile file;
    ASSERT_TRUE(create_result_file(TempKind::kNamed, file, stderr)) << size;
    ASSERT_TRUE(reserve_result_file(file, result_file_bytes(2024), stderr)) << size;
    std::vector<char> room(size);
    FILE* out = agmpi_test::temporary_file();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(
        write_result_file(file, 2024, text.c_str(), {room.data(), int64_t(size)}, out, stderr))
        << size;
    std::fclose(out);
    EXPECT_EQ(agmpi_test::first_difference(agmpi_test::read_file("pi2024.txt"), expected), "")
        << "room of " << size << " bytes";
  }
}

TEST_F(WriteResultFile, ADiscardedFileLeavesNothingAndTheOldResultStands) {
  for (TempKind kind : {TempKind::kUnnamedIfPossible, TempKind::kNamed}) {
    agmpi_test::write_file("pi16.txt", "an older result\n");
    ResultFile file;
    ASSERT_TRUE(create_result_file(kind, file, stderr));
    ASSERT_TRUE(reserve_result_file(file, result_file_bytes(16), stderr));
    discard_result_file(file);
    EXPECT_EQ(file.handle, kNoFile);
    discard_result_file(file);  // a second discard is harmless
    EXPECT_EQ(agmpi_test::list_folder("."), "pi16.txt ");
    EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "an older result\n");
  }
}

TEST(ResultFileBytes, MatchesTheLayout) {
  // Counts around the ends of a group, a line and a block of twenty lines.
  for (int64_t count :
       {0, 1, 9, 10, 11, 16, 49, 50, 51, 999, 1000, 1001, 1020, 1024, 2000, 2001, 16376, 65528}) {
    const std::string text = "3." + std::string(static_cast<size_t>(count), '7') + "e0";
    int64_t bytes = 0;
    lay_out_result_text(text.c_str(), [&bytes](char) { ++bytes; });
    EXPECT_EQ(result_file_bytes(count), bytes) << count;
  }
}

TEST(ErrorText, GivesTheMessageOfAnErrno) {
  char buffer[128];
  EXPECT_STREQ(errno_text(ENOSPC, buffer, sizeof buffer), "No space left on device");
  EXPECT_STREQ(errno_text(EACCES, buffer, sizeof buffer), "Permission denied");
#ifndef _WIN32
  EXPECT_STREQ(error_text(ENOSPC, buffer, sizeof buffer), "No space left on device");
#endif
  EXPECT_NE(std::string(error_text(123456, buffer, sizeof buffer)), "");
}

}  // namespace
}  // namespace agmpi
