// The layout of the result file and its writing through a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "driver/driver.h"
#include "support/expected_file.h"
#include "support/program_runner.h"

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

TEST(ResultLayout, EveryCountEndsItsLastLineInItsLastDecimal) {
  // Counts that fill a group, a line or a block exactly get no separator after their
  // last decimal: no blank at the end of the line, no empty line before the exponent.
  EXPECT_EQ(lay_out("3.0123456789e0"), "3.\n\n0123456789\ne0\n");
  EXPECT_EQ(lay_out("3.01234567891234567890e0"), "3.\n\n0123456789 1234567890\ne0\n");
  for (size_t count : {16, 20, 50, 1000, 1020}) {
    const std::string decimals = marked_decimals(count);
    const std::string file = lay_out("3." + decimals + "e0");
    EXPECT_EQ(agmpi_test::first_difference(file, expected_result_file("3.", decimals, "e0")), "")
        << count;
    EXPECT_EQ(file.find(" \n"), std::string::npos) << count;
    const std::string last_line_end = decimals.substr(count - 4) + "\ne0\n";
    ASSERT_GE(file.size(), last_line_end.size());
    EXPECT_EQ(file.substr(file.size() - last_line_end.size()), last_line_end) << count;
  }
  // 1000 decimals: twenty full lines and the exponent right after them; 1020: the
  // blank line of the block, then the two groups that follow it.
  EXPECT_EQ(lay_out("3." + marked_decimals(1000) + "e0").size(), 4 + 20 * 55 + 3);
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

TEST(TrustedWords, Table) {
  struct Case {
    const char* decimals;
    int32_t digits_per_word;
    int64_t error_bound;
    int32_t trusted;
  };
  const Case cases[] = {
      // Far from a carry: one word settles it.
      {"14159265358979323846", 4, 32, 4},
      {"1234567800010003", 4, 5, 2},  // 0003 lies within 5 of 0: one more word
      {"1234567800000003", 4, 5, 1},  // and 0000 0003 too: two more
      {"1234567800019998", 4, 5, 2},  // 9998 lies within 5 of 10000
      {"1234567899999998", 4, 5, 1},  // and 9999 9998 of 10^8
      {"1234567800050000", 4, 5, 2},  // 0000
      // The ends of the range: v = E and v = radix^w - 1 - E pass, one beyond fails.
      {"1234567800000006", 4, 6, 3},
      {"1234567800009993", 4, 6, 3},
      {"1234567800010005", 4, 6, 2},
      {"1234567800019994", 4, 6, 2},
      {"123456789999", 4, 5000, 1},  // a bound beyond half a word: two words at least
      // Radix 10: a bound of 32 needs three decimals, and more near a carry.
      {"31415926", 1, 32, 5},  // 926
      {"31415997", 1, 32, 4},  // 997 lies within 32 of 1000; 5997 does not
      {"1415", 1, 32, 1},      // 15 < 32, 415 passes
      {"14", 1, 32, 0},        // one word would have to settle it
      {"1415", 2, 32, 0},      // at radix 100 too
      {"14159265", 2, 32, 3},  // 65
      {"141592", 3, 32, 1},    // 592
  };
  for (const Case& c : cases) {
    const std::string d = c.decimals;
    const int32_t words = static_cast<int32_t>(d.size()) / c.digits_per_word;
    EXPECT_EQ(trusted_words(d.c_str(), words, c.digits_per_word, c.error_bound), c.trusted)
        << d << " digits_per_word " << c.digits_per_word << " bound " << c.error_bound;
  }
}

TEST(TrustedWords, AtMostEighteenDecimalsAreWithheld) {
  // Words of 2s, a word of value 1 and words of zeros: the tail is settled only once it
  // takes the 1 in, which it may up to 18 decimals and no further.
  struct Case {
    int32_t digits_per_word;
    int32_t lead_words;
    int32_t zero_words;
    int32_t trusted;
  };
  const Case cases[] = {{4, 1, 3, 1}, {4, 1, 4, 0},  {3, 1, 5, 1},
                        {3, 1, 6, 0}, {1, 4, 17, 4}, {1, 4, 18, 0}};
  for (const Case& c : cases) {
    const size_t dpw = static_cast<size_t>(c.digits_per_word);
    const std::string d = std::string(c.lead_words * dpw, '2') + std::string(dpw - 1, '0') + "1" +
                          std::string(c.zero_words * dpw, '0');
    const int32_t words = c.lead_words + 1 + c.zero_words;
    EXPECT_EQ(trusted_words(d.c_str(), words, c.digits_per_word, 1), c.trusted) << d;
  }
}

TEST(ProvenDecimals, CutsTheTextInPlaceBehindTheProvenWords) {
  char text[] = "3.14159265358979323846e0";
  cut_decimals(text, 8);
  EXPECT_STREQ(text, "3.14159265e0");
  // The error bound for scale 8 is 32 units: 3846 is far from a carry.
  EXPECT_EQ(result_error_bound(8), 32);
  char pi[] = "3.14159265358979323846e0";
  EXPECT_EQ(keep_proven_decimals(5, 4, 8, pi), 16);
  EXPECT_STREQ(pi, "3.1415926535897932e0");
  // 9999 9998 lies within 32 of 10^8, and one word must be kept: nothing is proven and
  // the text stays as it is.
  char near_carry[] = "3.141599999998e0";
  EXPECT_EQ(keep_proven_decimals(3, 4, 8, near_carry), 0);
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
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

  agmpi_test::TempFolder folder_;
  char saved_[4096];
};

// Both kinds of temporary file: each replaces an existing result only when complete,
// leaves nothing else behind, and gets the mode an ordinary create gives (0666 less the
// umask), not the private one of mkstemp.
TEST_F(WriteResultFile, ReplacesAnExistingFileAndLeavesNothingElse) {
  const mode_t mask = umask(027);
  for (TempKind kind : {TempKind::kUnnamedIfPossible, TempKind::kNamed}) {
    const char* label = kind == TempKind::kNamed ? "named" : "unnamed";
    agmpi_test::write_file("pi16.txt", "an older result\n");
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ResultFile file;
    ASSERT_TRUE(create_result_file(kind, file, stderr)) << label;
    if (kind == TempKind::kNamed) {
      EXPECT_EQ(agmpi_test::list_folder("."), std::string(file.temp_name) + " pi16.txt ");
    }
    // A reservation beyond the text is cut back to it.
    ASSERT_TRUE(reserve_result_file(file, 4096, stderr)) << label;
    EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "an older result\n") << label;
    EXPECT_TRUE(write_result_file(file, 16, "3.1415926535897932e0", out, stderr)) << label;
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "3.\n\n1415926535 897932\ne0\n") << label;
    EXPECT_EQ(agmpi_test::list_folder("."), "pi16.txt ") << label;
    std::rewind(out);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "writing pi16.txt...\n");
    std::fclose(out);
    struct stat st;
    ASSERT_EQ(stat("pi16.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << label;
  }
  umask(mask);
}

TEST_F(WriteResultFile, ADiscardedFileLeavesNothingAndTheOldResultStands) {
  for (TempKind kind : {TempKind::kUnnamedIfPossible, TempKind::kNamed}) {
    agmpi_test::write_file("pi16.txt", "an older result\n");
    ResultFile file;
    ASSERT_TRUE(create_result_file(kind, file, stderr));
    ASSERT_TRUE(reserve_result_file(file, result_file_bytes(16), stderr));
    discard_result_file(file);
    EXPECT_EQ(file.fd, -1);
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
  EXPECT_STREQ(error_text(ENOSPC, buffer, sizeof buffer), "No space left on device");
  EXPECT_STREQ(error_text(EACCES, buffer, sizeof buffer), "Permission denied");
  EXPECT_NE(std::string(error_text(123456, buffer, sizeof buffer)), "");
}

}  // namespace
}  // namespace agmpi
