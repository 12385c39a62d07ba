// Decimal text to numbers and back: the literal syntax, truncation, clamped exponents,
// the mantissa form, its buffer size and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apnum/apnum.h"
#include "support/decimal.h"
#include "support/numbers.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

constexpr int32_t kLimit = 1 << 30;  // word exponents of parsed text are clamped here

struct ParseCase {
  int32_t dpw, n;
  const char* text;
  Words want;
};

TEST(FromText, Syntax) {
  const Words zero4{0, 0, {0, 0, 0, 0}};
  const Words one{1, 0, {1, 0, 0, 0}};
  const Words sixteenth{1, -1, {625, 0, 0, 0}};  // 0.0625 at dpw 4
  const ParseCase cases[] = {
      {1, 4, "1", one},
      {2, 4, "1", one},
      {3, 4, "1", one},
      {4, 4, "1", one},
      {4, 4, "0.625", {1, -1, {6250, 0, 0, 0}}},
      {1, 4, "0.625", {1, -1, {6, 2, 5, 0}}},
      {4, 4, "-1.5e3", {-1, 0, {1500, 0, 0, 0}}},
      {4, 4, ".0625", sixteenth},
      {4, 4, "0.0625", sixteenth},
      {4, 4, " 0 . 0 6 2 5 ", sixteenth},
      {4, 4, "62.5e-3", sixteenth},
      {4, 4, "+000625E-4", sixteenth},
      {4, 4, "0", zero4},
      {4, 4, "-0", zero4},
      {4, 4, "000", zero4},
      {4, 4, "", zero4},
      {4, 4, "   ", zero4},
      {4, 4, "-.000e5", zero4},
      {4, 4, "x1", zero4},
      {4, 4, "1.5x7", {1, 0, {1, 5000, 0, 0}}},
      {4, 4, "1.5d7", {1, 1, {1500, 0, 0, 0}}},
      {4, 4, "1.5D+7", {1, 1, {1500, 0, 0, 0}}},
      {2, 4, "  - 12 34.5 e-1", {-1, 1, {1, 23, 45, 0}}},
      // The exponent is read as an integer read would: blanks first, no digit means 0.
      {1, 4, "5e 2", {1, 2, {5, 0, 0, 0}}},
      {1, 4, "5e", {1, 0, {5, 0, 0, 0}}},
      {1, 4, "5e+", {1, 0, {5, 0, 0, 0}}},
      {1, 4, "5ex3", {1, 0, {5, 0, 0, 0}}},
      // Digits past n words are dropped, not rounded.
      {4, 2, "123456789", {1, 2, {1, 2345}}},
      {3, 2, "0.000999999999", {1, -2, {999, 999}}},
      // Exponents far beyond int32 or the word range clamp instead of overflowing.
      {1, 1, "1e99999999999999999999999", {1, kLimit, {1}}},
      {1, 1, "-7e-99999999999999999999999", {-1, -kLimit, {7}}},
      {1, 1, "1e2147483647", {1, kLimit, {1}}},
      {4, 1, "1e2147483647", {1, 536870911, {1000}}},
      {4, 1, "1e-2147483648", {1, -536870912, {1}}},
      {1, 1, "0.0001e-2147483647", {1, -kLimit, {1}}},
      {1, 1, "12345e2147483647", {1, kLimit, {1}}},
  };
  for (const ParseCase& c : cases) {
    Num x(c.n, -1, 77, {9, 9, 9, 9});
    apn_from_text(c.n, c.dpw, c.text, *x);
    EXPECT_EQ(x.show(), show(c.want)) << '"' << c.text << "\" at digits_per_word " << c.dpw;
    EXPECT_TRUE(x.guards_intact());
  }
  Num parsed(4), made(4);
  apn_from_text(4, 4, "1", *parsed);
  apn_one(4, 10000, *made);
  EXPECT_EQ(parsed.show(), made.show());
}

struct PrintCase {
  int32_t dpw, count;
  Words x;
  const char* want;
};

TEST(ToText, MantissaForm) {
  const PrintCase cases[] = {
      {4, 3, {1, 0, {3, 1415, 9000}}, "3.14159000e0"},
      {4, 1, {1, -1, {6250}}, "6.250e-1"},
      {2, 2, {1, 0, {12, 50}}, "1.250e1"},
      {4, 2, {0, 0, {0, 0}}, "0.0000e0"},
      {1, 3, {-1, -2, {7, 0, 3}}, "-7.03e-2"},
      {3, 2, {1, 3, {40, 7}}, "4.0007e10"},
      {4, 2, {1, 0, {1, 2, 3}}, "1.0002e0"},  // words from count on are not shown
      {4, 1, {-1, INT32_MIN, {1}}, "-1.e-8589934592"},
      {4, 1, {1, INT32_MAX, {9999}}, "9.999e8589934591"},
  };
  for (const PrintCase& c : cases) {
    Num x(3, c.x);
    std::vector<char> buffer(apn_text_size(c.count, c.dpw) + 8, '#');
    apn_to_text(test_engine(), c.count, c.dpw, *x, buffer.data());
    EXPECT_STREQ(buffer.data(), c.want);
    EXPECT_LE(std::strlen(c.want) + 1, static_cast<size_t>(apn_text_size(c.count, c.dpw)));
  }
}

TEST(ToText, SizeCountsEveryCharacterIn64Bits) {
  // Sign, digit, point, the other digits, "e", eleven exponent characters and the zero.
  EXPECT_EQ(apn_text_size(1, 1), 16);
  EXPECT_EQ(apn_text_size(3, 4), 27);
  const int64_t count = (int64_t{1} << 29) + 2;
  EXPECT_EQ(apn_text_size(count, 4), count * 4 + 15);
}

// A random literal and its value, built digit by digit: blanks, signs, leading zeros,
// a point anywhere or none, an exponent letter of every kind, trailing garbage.
struct Literal {
  std::string text;
  Decimal value;
};

Literal random_literal(std::mt19937_64& rng, int32_t max_digits) {
  auto blanks = [&] { return std::string(rng() % 4 == 0 ? 1 + rng() % 2 : 0, ' '); };
  Literal l;
  l.text = blanks();
  const int32_t sign = rng() % 3 == 0 ? -1 : 1;
  if (sign < 0) l.text += "-";
  if (sign > 0 && rng() % 4 == 0) l.text += "+";
  l.text += blanks();
  std::string digits;
  const int32_t count = static_cast<int32_t>(rng() % (max_digits + 1));
  const int32_t point = rng() % 4 == 0 ? -1 : static_cast<int32_t>(rng() % (count + 1));
  const int32_t zeros = static_cast<int32_t>(rng() % 4);
  int64_t fraction = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i == point) l.text += "." + blanks();
    const char d = i < zeros ? '0' : static_cast<char>('0' + rng() % 10);
    digits += d;
    if (point >= 0 && i >= point) ++fraction;
    l.text += std::string(1, d) + (rng() % 8 == 0 ? " " : "");
  }
  if (point == count) l.text += ".";
  int64_t e10 = 0;
  if (rng() % 2) {
    e10 = static_cast<int64_t>(rng() % 41) - 20;
    l.text += std::string(1, "eEdD"[rng() % 4]) + (e10 >= 0 && rng() % 2 ? "+" : "") +
              std::to_string(e10);
  }
  if (rng() % 4 == 0) l.text += rng() % 2 ? "x7" : ";";
  l.value = make_decimal(sign, digits, e10 - fraction);
  return l;
}

TEST(FromText, MatchesRandomLiterals) {
  std::mt19937_64 rng(kSeed + 5);
  for (int32_t dpw = 1; dpw <= 4; ++dpw) {
    for (int32_t n : {1, 2, 3, 7, 200}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        const Literal l = random_literal(rng, n * dpw + 6);
        Num x(n);
        apn_from_text(n, dpw, l.text.c_str(), *x);
        ASSERT_EQ(x.show(), show(to_words(l.value, n, dpw)))
            << context(kSeed + 5, dpw, n, it) << " text \"" << l.text << '"';
        ASSERT_TRUE(x.guards_intact());
      }
    }
  }
}

// The printed text holds the value of its first count words exactly, in the size
// apn_text_size promises, and reads back as the same number.
TEST(Text, RoundTrips) {
  std::mt19937_64 rng(kSeed + 6);
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    for (int32_t n : {1, 2, 3, 300}) {
      for (int32_t it = 0; it < iterations_for(n); ++it) {
        const Num x = rng() % 16 ? random_num(rng, n, radix, 50) : Num(n);
        const int32_t count = rng() % 2 ? n : 1 + static_cast<int32_t>(rng() % n);
        SCOPED_TRACE(context(kSeed + 6, radix, n, it) + " x " + x.show() + " count " +
                     std::to_string(count));
        const int64_t size = apn_text_size(count, dpw);
        std::vector<char> buffer(size + 8, '#');
        apn_to_text(test_engine(), count, dpw, *x, buffer.data());
        const std::string text = buffer.data();
        ASSERT_LE(static_cast<int64_t>(text.size()) + 1, size);

        // Independent reading: mantissa digits around the point, then the exponent.
        const size_t point = text.find('.');
        const size_t e = text.find('e');
        ASSERT_NE(point, std::string::npos);
        ASSERT_NE(e, std::string::npos);
        const size_t start = text[0] == '-' ? 1 : 0;
        ASSERT_EQ(point, start + 1) << "one digit before the point";
        const std::string mantissa = text.substr(start, 1) + text.substr(point + 1, e - point - 1);
        const int64_t e10 = std::stoll(text.substr(e + 1));
        const Decimal shown =
            make_decimal(start ? -1 : 1, mantissa, e10 - static_cast<int64_t>(mantissa.size() - 1));
        const Decimal kept =
            truncate_below(x.value(radix), dpw * (int64_t{(*x).exponent} - count + 1));
        ASSERT_EQ(show(to_words(shown, n, dpw)), show(to_words(kept, n, dpw)));

        if (count == n) {
          Num back(n);
          apn_from_text(n, dpw, text.c_str(), *back);
          ASSERT_EQ(back.show(), x.show());
        }
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
