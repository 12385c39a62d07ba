// The digit count, the sizes derived from it and the nine buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"

namespace agmpi {
namespace {

TEST(NfftForDigits, Table) {
  struct Case {
    int32_t digits;
    int32_t nfft;
  };
  const Case cases[] = {
      {INT32_MIN, 2},
      {-5, 2},
      {0, 2},
      {11, 2},
      {12, 4},
      {19, 4},
      {20, 8},
      {35, 8},
      {36, 16},
      {1000, 256},
      {1027, 256},
      {1028, 512},
      {16, 4},
      {4 * 1024 + 3, 1024},
      {4 * 1024 + 4, 2048},
      {1048576, 262144},
      {INT32_MAX, 1 << 29},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nfft_for_digits(c.digits), c.nfft) << "digits " << c.digits;
  }
}

TEST(NfftForDigits, EveryPowerOfTwoBandIsExact) {
  // 4 x 2^k .. 4 x 2^k + 3 give 2^k, the next count gives 2^(k+1).
  for (int32_t k = 2; k < 29; ++k) {
    const int32_t p = int32_t{1} << k;
    EXPECT_EQ(nfft_for_digits(4 * p), p) << "k " << k;
    EXPECT_EQ(nfft_for_digits(4 * p + 3), p) << "k " << k;
    EXPECT_EQ(nfft_for_digits(4 * p + 4), 2 * p) << "k " << k;
  }
}

TEST(Sizes, LargestRunNeedsSixtyFourBitSizes) {
  const int32_t nfft = 1 << 29;
  EXPECT_EQ(result_digits_for(nfft, 4), int64_t{1} << 31);
  EXPECT_EQ(result_digits_for(nfft, 1), int64_t{1} << 29);
  const int64_t n = nfft + 2;
  const int64_t header = sizeof(ApNumber);
  // Arrays: n + 1 doubles after a lead of 7, the block rounded up to 64 bytes.
  EXPECT_EQ(run_buffer_bytes(nfft), 6 * (header + 2 * n) + 3 * ((8 * (n + 1 + 7) + 63) / 64 * 64));
  EXPECT_GT(run_buffer_bytes(nfft), int64_t{18} << 30);
  // The result text lives in arr_w1: at most four digits a word fit in eight bytes.
  EXPECT_LE(apn_text_size(n - 1, 4), 8 * n);
  EXPECT_LE(apn_text_size(3, 4), 8 * 4);  // and so at the smallest nfft
}

TEST(ParseDigitCount, Table) {
  struct Case {
    const char* text;
    CountError error;
    int32_t digits;  // when accepted
  };
  const Case cases[] = {
      {"1000", CountError::kNone, 1000},
      {"1", CountError::kNone, 1},
      {"  +42\t", CountError::kNone, 42},
      {"0007", CountError::kNone, 7},
      {"2147483647", CountError::kNone, INT32_MAX},
      {"", CountError::kEmpty, 0},
      {" \t ", CountError::kEmpty, 0},
      {"0", CountError::kOutOfRange, 0},
      {"+0", CountError::kOutOfRange, 0},
      {"-0", CountError::kOutOfRange, 0},
      {"2147483648", CountError::kOutOfRange, 0},
      {"99999999999999999999999", CountError::kOutOfRange, 0},
      {"-17", CountError::kNegative, 0},
      {"-2147483649", CountError::kNegative, 0},
      {"12abc", CountError::kNotANumber, 0},
      {"abc", CountError::kNotANumber, 0},
      {"+", CountError::kNotANumber, 0},
      {"-", CountError::kNotANumber, 0},
      {"++5", CountError::kNotANumber, 0},
      {"1 000", CountError::kNotANumber, 0},
      {"1e6", CountError::kNotANumber, 0},
      {"0x10", CountError::kNotANumber, 0},
      {"12\n", CountError::kNotANumber, 0},  // only spaces and tabs are blanks
  };
  for (const Case& c : cases) {
    int32_t digits = -1;
    EXPECT_EQ(parse_digit_count(c.text, digits), c.error) << '"' << c.text << '"';
    EXPECT_EQ(digits, c.error == CountError::kNone ? c.digits : -1) << '"' << c.text << '"';
  }
}

TEST(ReadAnswerLine, ReadsTheWholeLineAndKeepsWhatFits) {
  struct Case {
    std::string input;
    bool got_line;
    std::string line;
    bool too_long;
    std::string left;  // what the next read sees
  };
  const std::string long_line(300, '7');
  const Case cases[] = {
      {"1000\nnext\n", true, "1000", false, "next\n"},
      {"  -3 rest\nnext", true, "  -3 rest", false, "next"},
      {"\n\n", true, "", false, "\n"},
      {"", false, "", false, ""},
      {"no line end", true, "no line end", false, ""},
      {"1000\r\n", true, "1000", false, ""},
      {long_line + "\nnext\n", true, long_line.substr(0, 15), true, "next\n"},
  };
  for (const Case& c : cases) {
    std::string storage = c.input;
    FILE* in = fmemopen(storage.data(), storage.size(), "r");
    if (storage.empty()) in = std::fopen("/dev/null", "r");
    ASSERT_NE(in, nullptr);
    char line[16];
    bool too_long = false;
    EXPECT_EQ(read_answer_line(in, line, sizeof line, too_long), c.got_line) << c.input;
    EXPECT_EQ(std::string(line), c.line) << c.input;
    EXPECT_EQ(too_long, c.too_long) << c.input;
    std::string left;
    for (int ch = std::getc(in); ch != EOF; ch = std::getc(in)) left += char(ch);
    EXPECT_EQ(left, c.left) << c.input;
    std::fclose(in);
  }
}

TEST(Buffers, AllocateGivesNineUsableBuffersAndReleaseNullsThem) {
  const int32_t nfft = 64;
  const int32_t n = nfft + 2;
  RunBuffers b;
  ASSERT_TRUE(allocate_buffers(nfft, b));
  ApNumber* numbers[] = {b.num_a, b.num_b, b.num_t, b.num_d, b.num_w1, b.num_w2};
  for (ApNumber* x : numbers) {
    ASSERT_NE(x, nullptr);
    // The words follow the record in its own block.
    EXPECT_EQ(reinterpret_cast<char*>(x->words), reinterpret_cast<char*>(x) + sizeof(ApNumber));
    x->words[0] = 1;
    x->words[n - 1] = 9;
  }
  for (FftArray a : {b.arr_w1, b.arr_w2, b.arr_w3}) {
    ASSERT_NE(a.el, nullptr);
    a.el[0] = 1.0;
    a.el[n - 1] = 2.0;
  }
  release_buffers(b);
  EXPECT_EQ(b.num_a, nullptr);
  EXPECT_EQ(b.num_w2, nullptr);
  EXPECT_EQ(b.arr_w1.el, nullptr);
  EXPECT_EQ(b.arr_w3.el, nullptr);
  release_buffers(b);  // a second release is harmless
}

TEST(Clock, StretchesAreSecondsOfMilliseconds) {
  EXPECT_DOUBLE_EQ(seconds_between(1000, 3500), 2.5);
  const int64_t a = clock_ms();
  const int64_t b = clock_ms();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace agmpi
