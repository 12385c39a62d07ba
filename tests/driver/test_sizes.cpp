// The digit count, the sizes derived from it and the nine buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "driver/driver.h"
#include "support/pooled_engine.h"
#include "support/text_stream.h"

namespace agmpi {
namespace {

TEST(RunLengths, AreThePowersOfTwoAndEightOrMoreTimesThreeFiveOrSeven) {
  // The lengths up to 2^16 made from their definition, against the walk of
  // next_run_length and the test of run_length_allowed.
  std::set<int64_t> want;
  for (int64_t p = 2; p <= (1 << 16); p *= 2) want.insert(p);
  for (int64_t m : {3, 5, 7}) {
    for (int64_t p = 8; m * p <= (1 << 16); p *= 2) want.insert(m * p);
  }
  std::set<int64_t> walked;
  for (int32_t L = 2; L <= (1 << 16); L = next_run_length(L)) walked.insert(L);
  EXPECT_EQ(walked, want);
  for (int64_t L = 0; L <= (1 << 16); ++L) {
    EXPECT_EQ(run_length_allowed(L), want.count(L) == 1) << L;
  }
  EXPECT_EQ(next_run_length(kLargestRunLength), 0);
  EXPECT_EQ(next_run_length(7 << 27), kLargestRunLength);
  EXPECT_FALSE(run_length_allowed(int64_t{kLargestRunLength} * 2));
}

TEST(RunLengths, TheGuardIsTheBoundsDigitsAndSixteen) {
  // computed -> 2 computed + 16 bounds the error bound, whose digits count.
  struct Case {
    int64_t computed;
    int32_t guard;
  };
  const Case cases[] = {{1, 18},       {41, 18},      {42, 19},
                        {491, 19},     {492, 20},     {1048576, 23},
                        {4999991, 23}, {4999992, 24}, {int64_t{1} << 32, 26}};
  for (const Case& c : cases) EXPECT_EQ(guard_decimals(c.computed), c.guard) << c.computed;
}

TEST(RunLengths, TheSmallestLengthReachesTheCountAndTheOneBeforeDoesNot) {
  for (int32_t digits : {1, 12, 13, 50, 761, 1000, 1024, 1048576, 10000000, INT32_MAX}) {
    for (int32_t dpw : {1, 2, 3, 4}) {
      const int32_t L = smallest_length_for(digits, dpw);
      if (L == 0) {
        // Only when even the largest length falls short.
        EXPECT_FALSE(length_reaches(kLargestRunLength, dpw, digits)) << digits << " " << dpw;
        continue;
      }
      const int64_t computed = result_digits_for(L, dpw);
      EXPECT_GE(computed, int64_t{digits} + guard_decimals(computed)) << digits;
      for (int32_t below = 2; below < L; below = next_run_length(below)) {
        const int64_t c = result_digits_for(below, dpw);
        EXPECT_LT(c, int64_t{digits} + guard_decimals(c)) << digits << " at " << below;
      }
    }
  }
}

TEST(Sizes, LargestRunNeedsSixtyFourBitSizes) {
  const int32_t nfft = 1 << 29;
  EXPECT_EQ(result_digits_for(nfft, 4), int64_t{1} << 31);
  EXPECT_EQ(result_digits_for(nfft, 1), int64_t{1} << 29);
  const int64_t n = nfft + 2;
  const int64_t header = sizeof(ApNumber);
  // Arrays: n + 2 doubles after a lead of 7, the block rounded up to 64 bytes.
  EXPECT_EQ(run_buffer_bytes(nfft), 6 * (header + 2 * n) + 3 * ((8 * (n + 2 + 7) + 63) / 64 * 64));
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
    FILE* in = agmpi_test::text_stream(storage);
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
    ASSERT_NE(a.header, nullptr);
    // The header follows the block's alignment, and the data the header.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.header) % kArrayAlign, 0u);
    EXPECT_EQ(reinterpret_cast<char*>(a.data), reinterpret_cast<char*>(a.header) + kFftHeaderBytes);
    EXPECT_EQ(a.header->state, FftState::kNone);
    a.data[0] = 1.0;
    a.data[nfft] = 2.0;
  }
  release_buffers(b);
  EXPECT_EQ(b.num_a, nullptr);
  EXPECT_EQ(b.num_w2, nullptr);
  EXPECT_EQ(b.arr_w1.header, nullptr);
  EXPECT_EQ(b.arr_w3.data, nullptr);
  release_buffers(b);  // a second release is harmless
}

// The arrays come from allocate_buffers unwritten; clear_arrays zeroes every byte of
// their blocks, header and last piece included, shared among workers that split the
// blocks into pieces of unequal count.
TEST(Buffers, ClearArraysZeroesEveryDoubleOfTheArrays) {
  const int32_t nfft = (1 << 18) + (1 << 17);  // blocks of one and a half pieces
  RunBuffers b;
  ASSERT_TRUE(allocate_buffers(nfft, b));
  const int64_t bytes = fft_array_bytes(nfft);
  for (FftArray a : {b.arr_w1, b.arr_w2, b.arr_w3})
    std::memset(a.header, 7, static_cast<size_t>(bytes));
  const test::PooledEngine pooled(run_best_engine(), 3);
  ASSERT_NE(pooled.pool, nullptr) << pooled.error;
  clear_arrays(pooled.engine, nfft, b);
  for (FftArray a : {b.arr_w1, b.arr_w2, b.arr_w3}) {
    int64_t nonzero = 0;
    const char* block = reinterpret_cast<const char*>(a.header);
    for (int64_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0);
  }
  release_buffers(b);
}

TEST(Clock, StretchesAreSecondsOfMilliseconds) {
  EXPECT_DOUBLE_EQ(seconds_between(1000, 3500), 2.5);
  const int64_t a = clock_ms();
  const int64_t b = clock_ms();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace agmpi
