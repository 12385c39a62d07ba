// Signed addition and subtraction against exact decimal sums, the word loops of the
// magnitudes, and every permitted aliasing of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "support/decimal.h"
#include "support/numbers.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const Engine engine = test_engine();

using AddFn = void (*)(const Engine&, int32_t, int32_t, const ApNumber&, const ApNumber&,
                       ApNumber&);

// The defined result: the operand of the smaller exponent loses its words below the
// last word of the other, the exact sum of what remains is truncated to n words.
Words expected_sum(int32_t n, int32_t radix, const Num& a, const Num& b, bool subtract) {
  const int32_t dpw = digits_of(radix);
  Decimal x = a.value(radix);
  Decimal y = b.value(radix);
  if (subtract) y = negate(y);
  if (x.sign != 0 && y.sign != 0) {
    const int64_t top = std::max<int64_t>((*a).exponent, (*b).exponent);
    const int64_t last = dpw * (top - (n - 1));
    x = truncate_below(x, last);
    y = truncate_below(y, last);
  }
  return to_words(add(x, y), n, dpw);
}

struct AddCase {
  int32_t radix, n;
  char op;
  Words a, b, want;
};

TEST(AddSub, WorkedExamples) {
  const AddCase cases[] = {
      // 9.99 + 0.01 = 10.0
      {10, 3, '+', {1, 0, {9, 9, 9}}, {1, -2, {1, 0, 0}}, {1, 1, {1, 0, 0}}},
      // 1 - 0.99 = 0.01: two leading zero words removed
      {10, 3, '-', {1, 0, {1, 0, 0}}, {1, -1, {9, 9, 0}}, {1, -2, {1, 0, 0}}},
      // 1 - 0.001 and 1 + 0.0019: the small operand lies beyond the working length
      {10, 3, '-', {1, 0, {1, 0, 0}}, {1, -3, {1, 0, 0}}, {1, 0, {1, 0, 0}}},
      {10, 3, '+', {1, 0, {1, 0, 0}}, {1, -3, {1, 9, 0}}, {1, 0, {1, 0, 0}}},
      // 9.9 + 0.9 = 10 at two words: the carry drops the last word
      {10, 2, '+', {1, 0, {9, 9}}, {1, -1, {9, 0}}, {1, 1, {1, 0}}},
      // a + (-a) and a - a
      {100, 3, '+', {1, 4, {3, 14, 15}}, {-1, 4, {3, 14, 15}}, {0, 0, {0, 0, 0}}},
      {100, 3, '-', {-1, 4, {3, 14, 15}}, {-1, 4, {3, 14, 15}}, {0, 0, {0, 0, 0}}},
      // zero operands
      {10, 3, '+', {0, 0, {0, 0, 0}}, {0, 0, {0, 0, 0}}, {0, 0, {0, 0, 0}}},
      {10, 3, '-', {0, 0, {0, 0, 0}}, {0, 0, {0, 0, 0}}, {0, 0, {0, 0, 0}}},
      {10, 3, '+', {-1, 2, {4, 5, 6}}, {0, 0, {0, 0, 0}}, {-1, 2, {4, 5, 6}}},
      {10, 3, '-', {-1, 2, {4, 5, 6}}, {0, 0, {0, 0, 0}}, {-1, 2, {4, 5, 6}}},
      {10, 3, '+', {0, 0, {0, 0, 0}}, {1, -2, {9, 9, 9}}, {1, -2, {9, 9, 9}}},
      {10, 3, '-', {0, 0, {0, 0, 0}}, {1, -2, {9, 9, 9}}, {-1, -2, {9, 9, 9}}},
      // opposite signs, the second larger
      {10, 3, '+', {1, 0, {1, 0, 0}}, {-1, 0, {1, 0, 1}}, {-1, -2, {1, 0, 0}}},
      {10, 3, '-', {-1, -1, {5, 0, 0}}, {-1, 0, {1, 0, 0}}, {1, -1, {5, 0, 0}}},
      // exponents whose difference does not fit 32 bits
      {10,
       2,
       '+',
       {1, INT32_MAX - 1, {1, 0}},
       {1, INT32_MIN + 1, {9, 9}},
       {1, INT32_MAX - 1, {1, 0}}},
      {10,
       2,
       '-',
       {1, INT32_MIN + 1, {9, 9}},
       {1, INT32_MAX - 1, {1, 0}},
       {-1, INT32_MAX - 1, {1, 0}}},
  };
  for (const AddCase& c : cases) {
    Num a(c.n, c.a), b(c.n, c.b), r(c.n);
    (c.op == '+' ? apn_add : apn_sub)(engine, c.n, c.radix, *a, *b, *r);
    EXPECT_EQ(r.show(), show(c.want)) << show(c.a) << ' ' << c.op << ' ' << show(c.b);
    EXPECT_TRUE(r.guards_intact());
  }
}

// A second operand for a: at the same or a shifted exponent (often beyond n), or a
// copy of a with a few words changed, so that subtraction cancels many words.
Num partner(std::mt19937_64& rng, int32_t n, int32_t radix, const Num& a) {
  Num b = random_num(rng, n, radix, 0);
  switch (rng() % 3) {
    case 0: {
      b = a;
      for (int32_t c = 1 + static_cast<int32_t>(rng() % 3); c > 0; --c) {
        (*b).words[rng() % n] = random_word(rng, radix);
      }
      if ((*b).words[0] == 0) (*b).words[0] = 1;
      if (rng() % 2) (*b).sign = -(*b).sign;
      break;
    }
    case 1:
      (*b).exponent = (*a).exponent;
      break;
    default: {
      const int32_t shifts[] = {1, 2, n - 1, n, n + 1, static_cast<int32_t>(rng() % (n + 2))};
      const int32_t j = shifts[rng() % 6];
      (*b).exponent = (*a).exponent + (rng() % 2 ? j : -j);
    }
  }
  if ((*b).sign == 0 || rng() % 16 == 0) b = Num(n);  // zero, all words 0
  return b;
}

TEST(AddSub, MatchExactSumsAndAliasing) {
  std::mt19937_64 rng(kSeed + 2);
  for (int32_t radix : kRadices) {
    for (int32_t n : {1, 2, 3, 4, 9, 300}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        const Num a = rng() % 16 ? random_num(rng, n, radix, 3) : Num(n);
        const Num b = partner(rng, n, radix, a);
        for (bool subtract : {false, true}) {
          SCOPED_TRACE(context(kSeed + 2, radix, n, it) + (subtract ? " a - b" : " a + b") + " a " +
                       a.show() + " b " + b.show());
          const AddFn op = subtract ? apn_sub : apn_add;
          const std::string want = show(expected_sum(n, radix, a, b, subtract));
          Num r(n);
          op(engine, n, radix, *a, *b, *r);
          ASSERT_EQ(r.show(), want);
          ASSERT_TRUE(r.guards_intact());
          Num ra = a;
          op(engine, n, radix, *ra, *b, *ra);
          ASSERT_EQ(ra.show(), want) << "result in place of a";
          Num rb = b;
          op(engine, n, radix, *a, *rb, *rb);
          ASSERT_EQ(rb.show(), want) << "result in place of b";
          Num rr = a;
          op(engine, n, radix, *rr, *rr, *rr);
          ASSERT_EQ(rr.show(), show(expected_sum(n, radix, a, a, subtract))) << "a op a in place";
        }
      }
    }
  }
}

// With j = 0 and x[0] + y[0] >= radix, apn_mag_add takes its shortcut; it must give the
// general path's words, also in place of either operand.
TEST(MagAdd, ShortcutGivesTheWordsOfTheGeneralPath) {
  std::mt19937_64 rng(kSeed + 3);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {1, 2, 3, 5, 300}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        SCOPED_TRACE(context(kSeed + 3, radix, n, it));
        std::vector<int16_t> x(n), y(n);
        for (int32_t i = 0; i < n; ++i) {
          x[i] = random_word(rng, radix);
          y[i] = random_word(rng, radix);
        }
        x[0] = static_cast<int16_t>(1 + rng() % (radix - 1));
        y[0] = static_cast<int16_t>(radix - x[0] + rng() % x[0]);
        // As integers of n words the sum has n + 1 words; the result keeps the first n.
        const Decimal sum = add(from_words({1, n - 1, x}, dpw), from_words({1, n - 1, y}, dpw));
        const std::vector<int16_t> want = to_words(sum, n, dpw).words;

        std::vector<int16_t> general(n), fast(n), in_x = x, in_y = y;
        ASSERT_EQ(apn_mag_add_general(engine, n, radix, 0, x.data(), y.data(), general.data()), 1);
        ASSERT_EQ(apn_mag_add(engine, n, radix, 0, x.data(), y.data(), fast.data()), 1);
        ASSERT_EQ(apn_mag_add(engine, n, radix, 0, in_x.data(), y.data(), in_x.data()), 1);
        ASSERT_EQ(apn_mag_add(engine, n, radix, 0, x.data(), in_y.data(), in_y.data()), 1);
        EXPECT_EQ(general, want);
        EXPECT_EQ(fast, want);
        EXPECT_EQ(in_x, want);
        EXPECT_EQ(in_y, want);
        if (2 * x[0] >= radix) {
          std::vector<int16_t> twice = x, twice_general(n);
          apn_mag_add_general(engine, n, radix, 0, x.data(), x.data(), twice_general.data());
          ASSERT_EQ(apn_mag_add(engine, n, radix, 0, twice.data(), twice.data(), twice.data()), 1);
          EXPECT_EQ(twice, twice_general);
        }
      }
    }
  }
}

// Long carries and borrows. The word loops take blocks of 64 words side by side and
// settle a carry that runs through several words in extra steps; these cases plant a
// run of words that pass a carry on (sums of radix - 1, differences of 0) below a word
// that makes one, at and across the block edges counted from either end of the sums,
// longer than a block and over every word, with the second operand shifted so that the
// run may go on into words of the first operand alone.
constexpr int32_t kBlockWords = 64;

// a and b (b shifted down by j words) with words g - length .. g - 1 passing a carry (a
// borrow for subtract) and word g making one; g >= j, since only a sum of two words can
// make a carry.
void plant_run(std::mt19937_64& rng, int32_t radix, int32_t j, bool subtract, int32_t g,
               int32_t length, Num& a, Num& b) {
  int16_t* x = (*a).words;
  int16_t* y = (*b).words;
  for (int32_t i = std::max(g - length, 0); i < g; ++i) {
    if (i < j) {
      x[i] = static_cast<int16_t>(subtract ? 0 : radix - 1);
    } else {
      y[i - j] = static_cast<int16_t>(subtract ? x[i] : radix - 1 - x[i]);
    }
  }
  if (subtract) {
    // x[g] < y[g - j]
    x[g] = static_cast<int16_t>(std::min<int32_t>(x[g], radix - 2));
    y[g - j] = static_cast<int16_t>(x[g] + 1 + rng() % (radix - 1 - x[g]));
  } else {
    // x[g] + y[g - j] >= radix
    x[g] = static_cast<int16_t>(std::max<int32_t>(x[g], 1));
    y[g - j] = static_cast<int16_t>(radix - x[g] + rng() % x[g]);
  }
  // Normal form; a difference keeps a larger first word, so that a is the larger (a
  // leading word of 1 then often leaves a zero word to remove).
  if (x[0] == 0) x[0] = 1;
  if (y[0] == 0) y[0] = 1;
  if (subtract && j == 0 && g > 0) {
    y[0] = static_cast<int16_t>(1 + rng() % (radix - 2));
    x[0] = static_cast<int16_t>(y[0] + 1);
  }
}

TEST(AddSub, CarriesThatRunThroughManyWords) {
  std::mt19937_64 rng(kSeed + 5);
  for (int32_t radix : kRadices) {
    for (int32_t n : {63, 64, 65, 130, 500}) {
      for (int32_t j : {0, 1, 5, kBlockWords, n - 2}) {
        if (j >= n) continue;
        const int32_t edges[] = {n - 1,
                                 n - 2,
                                 n - kBlockWords + 1,
                                 n - kBlockWords,
                                 n - kBlockWords - 1,
                                 n - 2 * kBlockWords - 1,
                                 j,
                                 j + kBlockWords - 1,
                                 j + kBlockWords,
                                 j + kBlockWords + 1,
                                 j + 2 * kBlockWords,
                                 j + static_cast<int32_t>(rng() % (n - j))};
        for (int32_t g : edges) {
          if (g < j || g >= n) continue;
          for (int32_t length : {1, 2, 3, 4, 5, 9, kBlockWords - 1, kBlockWords, kBlockWords + 1,
                                 2 * kBlockWords + 2, n}) {
            for (bool subtract : {false, true}) {
              Num a = random_num(rng, n, radix, 0);
              Num b = random_num(rng, n, radix, 0);
              (*b).sign = (*a).sign;
              (*b).exponent = (*a).exponent - j;
              plant_run(rng, radix, j, subtract, g, length, a, b);
              SCOPED_TRACE(context(kSeed + 5, radix, n, 0) + " j " + std::to_string(j) +
                           " carry from word " + std::to_string(g) + " through " +
                           std::to_string(length) + (subtract ? " a - b" : " a + b") + " a " +
                           a.show() + " b " + b.show());
              const AddFn op = subtract ? apn_sub : apn_add;
              const std::string want = show(expected_sum(n, radix, a, b, subtract));
              Num r(n), ra = a, rb = b;
              op(engine, n, radix, *a, *b, *r);
              ASSERT_EQ(r.show(), want);
              ASSERT_TRUE(r.guards_intact());
              op(engine, n, radix, *ra, *b, *ra);
              ASSERT_EQ(ra.show(), want) << "result in place of a";
              op(engine, n, radix, *a, *rb, *rb);
              ASSERT_EQ(rb.show(), want) << "result in place of b";
            }
          }
        }
      }
    }
  }
}

// Differences of numbers that agree in their first p words: the comparison runs over
// the agreeing words and the difference moves up over its leading zero words.
TEST(AddSub, DifferencesOfNumbersWithLongCommonPrefixes) {
  std::mt19937_64 rng(kSeed + 6);
  for (int32_t radix : kRadices) {
    for (int32_t n : {64, 65, 200, 1000}) {
      for (int32_t p : {1, kBlockWords - 1, kBlockWords, kBlockWords + 1, 2 * kBlockWords, n - 2,
                        n - 1, n, static_cast<int32_t>(rng() % n)}) {
        const Num a = random_num(rng, n, radix, 1);
        Num b = random_num(rng, n, radix, 1);
        (*b).sign = (*a).sign;
        (*b).exponent = (*a).exponent;
        for (int32_t i = 0; i < p && i < n; ++i) (*b).words[i] = (*a).words[i];
        SCOPED_TRACE(context(kSeed + 6, radix, n, 0) + " common words " + std::to_string(p) +
                     " a " + a.show() + " b " + b.show());
        const std::string want = show(expected_sum(n, radix, a, b, true));
        Num r(n), ra = a;
        apn_sub(engine, n, radix, *a, *b, *r);
        ASSERT_EQ(r.show(), want);
        ASSERT_TRUE(r.guards_intact());
        apn_sub(engine, n, radix, *ra, *b, *ra);
        ASSERT_EQ(ra.show(), want) << "result in place of a";
        ASSERT_EQ(apn_mag_compare(engine, n, *a, *b),
                  compare_magnitudes(a.value(radix), b.value(radix)));
        ASSERT_EQ(apn_mag_compare(engine, n, *b, *a),
                  compare_magnitudes(b.value(radix), a.value(radix)));
      }
    }
  }
}

// The word loops on arrays of exactly n words, so that AddressSanitizer sees any read
// past the working length: lengths at a multiple of the block and one more, shifts
// that put the sums at such lengths, results apart and in place of x.
TEST(MagAddSub, WordLoopsOnArraysOfTheWorkingLength) {
  std::mt19937_64 rng(kSeed + 8);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {64, 65, 128, 129, 256}) {
      for (int32_t j : {0, 1, 63, 64}) {
        SCOPED_TRACE(context(kSeed + 8, radix, n, 0) + " j " + std::to_string(j));
        std::vector<int16_t> x(n), y(n);
        for (int32_t i = 0; i < n; ++i) {
          x[i] = random_word(rng, radix);
          y[i] = random_word(rng, radix);
        }
        x[0] = static_cast<int16_t>(2 + rng() % (radix - 2));
        y[0] = static_cast<int16_t>(1 + rng() % (x[0] - 1));
        // x as an integer of n words, y shifted down by j words with its words below the
        // last word of x dropped.
        const Decimal xv = from_words({1, n - 1, x}, dpw);
        const Decimal yv = truncate_below(from_words({1, n - 1 - j, y}, dpw), 0);
        const Words sum = to_words(add(xv, yv), n, dpw);
        const Words difference = to_words(sub(xv, yv), n, dpw);

        std::vector<int16_t> z(n), in_x = x;
        const int32_t carry = sum.exponent - (n - 1);
        ASSERT_EQ(apn_mag_add(engine, n, radix, j, x.data(), y.data(), z.data()), carry);
        EXPECT_EQ(z, sum.words);
        ASSERT_EQ(apn_mag_add_general(engine, n, radix, j, x.data(), y.data(), in_x.data()), carry);
        EXPECT_EQ(in_x, sum.words);
        in_x = x;
        const int32_t k = (n - 1) - difference.exponent;
        ASSERT_EQ(apn_mag_sub(engine, n, radix, j, x.data(), y.data(), z.data()), k);
        EXPECT_EQ(z, difference.words);
        ASSERT_EQ(apn_mag_sub(engine, n, radix, j, in_x.data(), y.data(), in_x.data()), k);
        EXPECT_EQ(in_x, difference.words);
      }
    }
  }
}

TEST(MagSub, RemovesLeadingZeroWordsAndCountsThem) {
  // 1000 - 999 = 0001 -> k = 3; equal operands -> k = n and all words 0.
  std::vector<int16_t> x{1, 0, 0, 0}, y{0, 9, 9, 9}, z(4, 7);
  EXPECT_EQ(apn_mag_sub(engine, 4, 10, 0, x.data(), y.data(), z.data()), 3);
  EXPECT_EQ(z, (std::vector<int16_t>{1, 0, 0, 0}));
  EXPECT_EQ(apn_mag_sub(engine, 4, 10, 0, x.data(), x.data(), z.data()), 4);
  EXPECT_EQ(z, (std::vector<int16_t>(4, 0)));
  // Shifted beyond n: x is copied, y ignored, even in place of y.
  std::vector<int16_t> w{9, 9, 9, 9};
  EXPECT_EQ(apn_mag_sub(engine, 4, 10, 9, x.data(), w.data(), w.data()), 0);
  EXPECT_EQ(w, x);
}

}  // namespace
}  // namespace agmpi::test
