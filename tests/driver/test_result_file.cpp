// The layout of the result file and its writing through a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/driver.h"
#include "expected_file.h"
#include "program_runner.h"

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

TEST(ResultLayout, OtherExponentsAndSignsPassThrough) {
  // Whatever stands before the decimals is put on a line of its own; the exponent part
  // is copied as it is.
  EXPECT_EQ(lay_out("-3.14e-12"), "-\n\n3.\n\n14\ne-12\n");
  EXPECT_EQ(lay_out("3.14"), "3.\n\n14\n\n");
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

TEST_F(WriteResultFile, ReplacesAnExistingFileAndLeavesNothingElse) {
  agmpi_test::write_file("pi16.txt", "an older result\n");
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_result_file(16, "3.1415926535897932e0", out, stderr));
  EXPECT_EQ(agmpi_test::read_file("pi16.txt"), "3.\n\n1415926535 897932\ne0\n");
  EXPECT_EQ(agmpi_test::list_folder("."), "pi16.txt ");
  std::rewind(out);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "writing pi16.txt...\n");
  std::fclose(out);
  // Created with the mode an ordinary create gives, not the private one of mkstemp.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat("pi16.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace agmpi
