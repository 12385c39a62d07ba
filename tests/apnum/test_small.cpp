// Products and quotients by a 32-bit integer and halving, against exact decimal
// arithmetic truncated to the working length.
#include <gtest/gtest.h>

#include <cstdint>

#include "apnum/apnum.h"
#include "support/decimal.h"
#include "support/numbers.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const Engine engine = test_engine();

// Quotient digits beyond the last dividend digit, enough for n words at any radix.
constexpr int64_t kExtraDigits = 64;

struct SmallCase {
  int32_t radix, n;
  char op;  // '*', '/' or 'h' (halve)
  Words a;
  int32_t m;
  Words want;
};

TEST(SmallInteger, WorkedExamples) {
  const SmallCase cases[] = {
      // 9.99 x 3 = 29.97, truncated to 29.9
      {10, 3, '*', {1, 0, {9, 9, 9}}, 3, {1, 1, {2, 9, 9}}},
      {10, 3, '*', {-1, 2, {4, 0, 7}}, 1, {-1, 2, {4, 0, 7}}},
      {10, 3, '*', {-1, 2, {4, 0, 7}}, 0, {0, 0, {0, 0, 0}}},
      {10, 3, '*', {-1, 2, {4, 0, 7}}, -1, {1, 2, {4, 0, 7}}},
      {10, 3, '*', {0, 0, {0, 0, 0}}, -7, {0, 0, {0, 0, 0}}},
      // A carry longer than the working length keeps its leading words, truncated:
      // 996 is 9 hundreds at one word (a rounded carry of 10 would not fit the word).
      {10, 1, '*', {1, 0, {1}}, 996, {1, 2, {9}}},
      {10, 2, '*', {1, 0, {1, 5}}, 12345, {1, 4, {1, 8}}},
      {10000, 1, '*', {-1, 0, {9999}}, INT32_MAX, {-1, 3, {21}}},
      {10000, 2, '*', {1, 0, {1, 0}}, INT32_MIN, {-1, 2, {21, 4748}}},
      // 1 / 3 and 1 / -3
      {10, 3, '/', {1, 0, {1, 0, 0}}, 3, {1, -1, {3, 3, 3}}},
      {10, 3, '/', {1, 0, {1, 0, 0}}, -3, {-1, -1, {3, 3, 3}}},
      // First word >= m keeps the exponent; every word brought down lowers it.
      {10, 3, '/', {1, 0, {8, 4, 0}}, 4, {1, 0, {2, 1, 0}}},
      {10, 3, '/', {1, 0, {1, 0, 0}}, 250, {1, -3, {4, 0, 0}}},
      {100, 2, '/', {-1, 5, {1, 0}}, -INT32_MAX, {1, 0, {4, 65}}},
      {10, 3, '/', {0, 0, {0, 0, 0}}, 7, {0, 0, {0, 0, 0}}},
      // Halving: exact when the first word is 1, else the last half unit is dropped.
      {10, 3, 'h', {1, 0, {1, 0, 0}}, 2, {1, -1, {5, 0, 0}}},
      {10, 3, 'h', {1, 0, {1, 0, 1}}, 2, {1, -1, {5, 0, 5}}},
      {10, 3, 'h', {1, 0, {3, 0, 1}}, 2, {1, 0, {1, 5, 0}}},
      {10, 3, 'h', {0, 0, {0, 0, 0}}, 2, {0, 0, {0, 0, 0}}},
      {10, 3, 'h', {-1, 0, {1, 0, 0}}, 2, {-1, -1, {5, 0, 0}}},
  };
  for (const SmallCase& c : cases) {
    Num a(c.n, c.a), r(c.n);
    if (c.op == '*') apn_mul_small(engine, c.n, c.radix, *a, c.m, *r);
    if (c.op == '/') {
      EXPECT_EQ(apn_div_small(engine, c.n, c.radix, *a, c.m, *r), 0);
    }
    if (c.op == 'h') apn_halve(engine, c.n, c.radix, *a, *r);
    EXPECT_EQ(r.show(), show(c.want)) << show(c.a) << ' ' << c.op << ' ' << c.m;
    EXPECT_TRUE(r.guards_intact());
  }
}

TEST(SmallInteger, DivisionByZeroRefusesAndWritesNothing) {
  Num a(3, 1, 0, {1, 2, 3}), r(3, -1, 4, {5, 6, 7});
  EXPECT_EQ(apn_div_small(engine, 3, 10, *a, 0, *r), -1);
  EXPECT_EQ(r.show(), "- e4 [5 6 7]");
  EXPECT_EQ(apn_div_small(engine, 3, 10, *a, 0, *a), -1);
  EXPECT_EQ(a.show(), "+ e0 [1 2 3]");
}

int32_t random_factor(std::mt19937_64& rng, int32_t radix) {
  const int32_t picks[] = {1,     -1,        2,     3,         -7,        radix - 1,
                           radix, radix + 1, 99991, INT32_MAX, -INT32_MAX};
  switch (rng() % 3) {
    case 0:
      return picks[rng() % (sizeof picks / sizeof picks[0])];
    case 1:
      return static_cast<int32_t>(rng() % 2000) - 1000;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(rng()) >> (rng() % 32)) | 1;
  }
}

// Each operation out of place and with the result in place of the operand.
TEST(SmallInteger, MatchExactArithmeticAndAliasing) {
  std::mt19937_64 rng(kSeed + 4);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {1, 2, 3, 4, 300}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        const Num a = rng() % 16 ? random_num(rng, n, radix, 3) : Num(n);
        const int32_t m = random_factor(rng, radix);
        const int32_t d = m == 0 ? 1 : m;
        SCOPED_TRACE(context(kSeed + 4, radix, n, it) + " a " + a.show() + " m " +
                     std::to_string(m));
        const Decimal v = a.value(radix);
        const std::string product = show(to_words(mul(v, m), n, dpw));
        const std::string quotient = show(to_words(div(v, d, kExtraDigits), n, dpw));
        const std::string half = show(to_words(div(v, 2, kExtraDigits), n, dpw));

        Num r(n), in_place = a;
        apn_mul_small(engine, n, radix, *a, m, *r);
        ASSERT_EQ(r.show(), product);
        ASSERT_TRUE(r.guards_intact());
        apn_mul_small(engine, n, radix, *in_place, m, *in_place);
        ASSERT_EQ(in_place.show(), product) << "in place";

        r = Num(n);
        in_place = a;
        ASSERT_EQ(apn_div_small(engine, n, radix, *a, d, *r), 0);
        ASSERT_EQ(r.show(), quotient);
        ASSERT_TRUE(r.guards_intact());
        apn_div_small(engine, n, radix, *in_place, d, *in_place);
        ASSERT_EQ(in_place.show(), quotient) << "in place";

        r = Num(n);
        in_place = a;
        apn_halve(engine, n, radix, *a, *r);
        ASSERT_EQ(r.show(), half);
        ASSERT_TRUE(r.guards_intact());
        apn_halve(engine, n, radix, *in_place, *in_place);
        ASSERT_EQ(in_place.show(), half) << "in place";
      }
    }
  }
}

// Halving takes blocks of 64 words side by side after the first word, each word with
// the remainder of the word before it; lengths around the block edges, with and without
// the move of a leading 1, out of place and in place.
TEST(SmallInteger, HalvingAtBlockEdges) {
  std::mt19937_64 rng(kSeed + 7);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {63, 64, 65, 66, 67, 128, 129, 130, 131, 1000}) {
      for (int32_t it = 0; it < 8; ++it) {
        Num a = random_num(rng, n, radix, 3);
        if (it % 2 == 0) (*a).words[0] = 1;
        SCOPED_TRACE(context(kSeed + 7, radix, n, it) + " a " + a.show());
        const std::string half = show(to_words(div(a.value(radix), 2, kExtraDigits), n, dpw));
        Num r(n), in_place = a;
        apn_halve(engine, n, radix, *a, *r);
        ASSERT_EQ(r.show(), half);
        ASSERT_TRUE(r.guards_intact());
        apn_halve(engine, n, radix, *in_place, *in_place);
        ASSERT_EQ(in_place.show(), half) << "in place";
        ASSERT_TRUE(in_place.guards_intact());
      }
    }
  }
}

// A product by m <= radix is made 64 words side by side, each word's product split in
// two and the halves summed with carries; lengths around the block edges, factors up to
// radix and just above it (the word-by-word loop), operands of radix - 1 words, whose
// products by radix - 1 pass a carry on through every word, out of place and in place.
TEST(SmallInteger, ProductsAtBlockEdges) {
  std::mt19937_64 rng(kSeed + 9);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {63, 64, 65, 66, 128, 129, 130, 1000}) {
      for (int32_t m : {0, 1, 2, 3, -7, radix / 2, radix - 1, -(radix - 1), radix, radix + 1}) {
        for (bool nines : {false, true}) {
          Num a = random_num(rng, n, radix, 3);
          if (nines) {
            for (int32_t i = 0; i < n - 1; ++i) (*a).words[i] = static_cast<int16_t>(radix - 1);
          }
          SCOPED_TRACE(context(kSeed + 9, radix, n, 0) + " m " + std::to_string(m) + " a " +
                       a.show());
          const std::string product = show(to_words(mul(a.value(radix), m), n, dpw));
          Num r(n), in_place = a;
          apn_mul_small(engine, n, radix, *a, m, *r);
          ASSERT_EQ(r.show(), product);
          ASSERT_TRUE(r.guards_intact());
          apn_mul_small(engine, n, radix, *in_place, m, *in_place);
          ASSERT_EQ(in_place.show(), product) << "in place";
        }
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
