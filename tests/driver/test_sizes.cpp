// The digit count, the sizes derived from it and the nine buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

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
  // Arrays: n doubles after a lead of 7, the block rounded up to 64 bytes.
  EXPECT_EQ(run_buffer_bytes(nfft), 6 * (header + 2 * n) + 3 * ((8 * (n + 7) + 63) / 64 * 64));
  EXPECT_GT(run_buffer_bytes(nfft), int64_t{18} << 30);
  // The result text lives in arr_w1: at most four digits a word fit in eight bytes.
  EXPECT_LE(apn_text_size(n - 1, 4), 8 * n);
  EXPECT_LE(apn_text_size(3, 4), 8 * 4);  // and so at the smallest nfft
}

TEST(ParseDigitCount, Table) {
  struct Case {
    const char* text;
    int32_t value;
    bool out_of_range;
  };
  const Case cases[] = {
      {"1000", 1000, false},
      {"  +42", 42, false},
      {"-17", -17, false},
      {"12abc", 12, false},
      {"abc", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"2147483647", INT32_MAX, false},
      {"-2147483648", INT32_MIN, false},
      {"2147483648", 0, true},
      {"-2147483649", 0, true},
      {"99999999999999999999999", 0, true},
  };
  for (const Case& c : cases) {
    const DigitCount d = parse_digit_count(c.text);
    EXPECT_EQ(d.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(d.out_of_range, c.out_of_range) << '"' << c.text << '"';
  }
}

TEST(ReadDigitCount, TableAndWhatIsLeftUnread) {
  struct Case {
    const char* input;
    int32_t value;
    bool out_of_range;
    const char* left;  // what the closing prompt's reads will see
  };
  const Case cases[] = {
      {"1000\n", 1000, false, "\n"},   {"  -3 rest\nnext\n", -3, false, " rest\nnext\n"},
      {"\n", 0, false, "\n"},          {"", 0, false, ""},
      {"pi\n", 0, false, "pi\n"},      {"2147483647\n", INT32_MAX, false, "\n"},
      {"2147483648\n", 0, true, "\n"}, {"-123456789012345678901234567890\n", 0, true, "\n"},
  };
  for (const Case& c : cases) {
    char storage[128];
    std::strcpy(storage, c.input);
    FILE* in = fmemopen(storage, std::strlen(c.input) + 1, "r");
    ASSERT_NE(in, nullptr);
    const DigitCount d = read_digit_count(in);
    EXPECT_EQ(d.value, c.value) << '"' << c.input << '"';
    EXPECT_EQ(d.out_of_range, c.out_of_range) << '"' << c.input << '"';
    std::string left;
    for (int ch = std::getc(in); ch != EOF && ch != '\0'; ch = std::getc(in)) left += char(ch);
    EXPECT_EQ(left, c.left) << '"' << c.input << '"';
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
