// Zero, one, rounding to k words and the comparison of magnitudes.
#include <gtest/gtest.h>

#include <vector>

#include "apnum/apnum.h"
#include "support/decimal.h"
#include "support/numbers.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const Engine engine = test_engine();

TEST(ZeroOne, SetHeaderAndWorkingWordsOnly) {
  Num x(3, -1, 5, {7, 8, 9});
  apn_zero(3, 10, *x);
  EXPECT_EQ(x.show(), "0 e0 [0 0 0]");
  EXPECT_TRUE(x.guards_intact());
  apn_one(1, 10, *x);
  EXPECT_EQ(x.show(), "+ e0 [1 0 0]");
  apn_one(3, 10, *x);
  EXPECT_EQ(x.show(), "+ e0 [1 0 0]");
  EXPECT_TRUE(x.guards_intact());

  ApNumber header{1, 4, nullptr};  // n <= 0 touches no word
  apn_zero(0, 10, header);
  EXPECT_EQ(header.sign, 0);
  EXPECT_EQ(header.exponent, 0);
}

struct RoundCase {
  int32_t radix, n, k;
  Words in, out;
};

TEST(Round, HalfUpOnTheFirstDroppedWordAlone) {
  const RoundCase cases[] = {
      // 0.999999999999 to two words carries through every word: 1.
      {10000, 3, 2, {1, -1, {9999, 9999, 9999}}, {1, 0, {1, 0, 0}}},
      {10, 3, 3, {1, 0, {1, 2, 9}}, {1, 0, {1, 2, 9}}},
      {10, 3, 7, {1, 0, {1, 2, 9}}, {1, 0, {1, 2, 9}}},
      // k = n - 1 clears only the last word, carrying into the one before it.
      {10, 3, 2, {1, 0, {1, 2, 5}}, {1, 0, {1, 3, 0}}},
      {10, 3, 2, {1, 0, {1, 9, 5}}, {1, 0, {2, 0, 0}}},
      {10, 3, 2, {1, 0, {1, 2, 4}}, {1, 0, {1, 2, 0}}},
      // radix / 2 rounds up whatever follows; radix / 2 - 1 rounds down even before 99s.
      {100, 4, 1, {1, 2, {7, 50, 0, 0}}, {1, 2, {8, 0, 0, 0}}},
      {100, 4, 1, {1, 2, {7, 49, 99, 99}}, {1, 2, {7, 0, 0, 0}}},
      // The sign is kept.
      {10, 3, 1, {-1, 0, {9, 9, 0}}, {-1, 1, {1, 0, 0}}},
      // Zero stays zero.
      {10, 3, 1, {0, 0, {0, 0, 0}}, {0, 0, {0, 0, 0}}},
      // No word kept: a whole unit of the next power, or zero.
      {10, 2, 0, {1, 0, {7, 3}}, {1, 1, {1, 0}}},
      {10, 2, 0, {1, 0, {3, 9}}, {0, 0, {0, 0}}},
  };
  for (const RoundCase& c : cases) {
    Num x(c.n, c.in);
    apn_round(c.n, c.radix, c.k, *x);
    EXPECT_EQ(x.show(), show(c.out)) << "radix " << c.radix << " k " << c.k << " of " << show(c.in);
    EXPECT_TRUE(x.guards_intact());
  }
}

TEST(Round, MatchesDecimalRounding) {
  std::mt19937_64 rng(kSeed);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {2, 3, 5, 40}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        Num x = random_num(rng, n, radix, 3);
        const int32_t k = 1 + static_cast<int32_t>(rng() % n);
        const Decimal v = x.value(radix);
        const int64_t unit = dpw * (int64_t{(*x).exponent} - (k - 1));
        Decimal want = truncate_below(v, unit);
        if (k < n && 2 * (*x).words[k] >= radix) {
          want = add(want, Decimal{v.sign, "1", unit});
        }
        apn_round(n, radix, k, *x);
        ASSERT_EQ(x.show(), show(to_words(want, n, dpw))) << context(kSeed, radix, n, it);
      }
    }
  }
}

struct CompareCase {
  int32_t n;
  Words a, b;
  int32_t want;
};

TEST(MagCompare, OrdersByExponentThenWords) {
  const CompareCase cases[] = {
      {3, {1, 0, {1, 2, 3}}, {1, 0, {1, 2, 4}}, -1},
      {3, {1, 0, {1, 2, 5}}, {-1, 0, {1, 2, 4}}, 1},
      {3, {-1, 2, {7, 7, 7}}, {1, 2, {7, 7, 7}}, 0},
      {2, {1, 1, {1, 0}}, {1, 0, {9, 9}}, 1},
      {2, {1, -3, {9, 9}}, {1, -2, {1, 0}}, -1},
      // Words past n do not count.
      {2, {1, 0, {4, 4, 1}}, {1, 0, {4, 4, 2}}, 0},
      // Exponents whose difference does not fit 32 bits.
      {1, {1, INT32_MAX, {1}}, {1, INT32_MIN, {9}}, 1},
      {1, {1, INT32_MIN, {9}}, {1, INT32_MAX, {1}}, -1},
  };
  for (const CompareCase& c : cases) {
    Num a(3, c.a), b(3, c.b);
    EXPECT_EQ(apn_mag_compare(engine, c.n, *a, *b), c.want) << show(c.a) << " vs " << show(c.b);
  }
}

TEST(MagCompare, MatchesDecimalComparison) {
  std::mt19937_64 rng(kSeed + 1);
  for (int32_t radix : kRadices) {
    for (int32_t n : {1, 2, 3, 300}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        Num a = random_num(rng, n, radix, 1);
        Num b = a;
        if (rng() % 2) {
          (*b).words[rng() % n] = random_word(rng, radix);  // near or equal
          if ((*b).words[0] == 0) (*b).words[0] = 1;
        } else {
          b = random_num(rng, n, radix, 1);
        }
        ASSERT_EQ(apn_mag_compare(engine, n, *a, *b),
                  compare_magnitudes(a.value(radix), b.value(radix)))
            << context(kSeed + 1, radix, n, it) << " a " << a.show() << " b " << b.show();
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
