// The word loops of apn_add, apn_sub, apn_mul_small and apn_halve shared among 1, 2, 3,
// 7 and 16 workers: the same sign, exponent and words as on the calling thread alone and
// as a schoolbook oracle, on numbers whose carries and borrows run across every segment
// edge, at every radix, aligned and misaligned, in place and out of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "support/decimal.h"
#include "support/numbers.h"
#include "support/pooled_engine.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

// The length for a worker count: just long enough to give each worker a segment, and
// not a multiple of the segment count, so that the segments differ in length.
int32_t length_for(int32_t workers) {
  return std::max(kSplitWords, workers * kSegmentWords) + 13;
}

// A pool of the test's worker count in the engine of the test binary.
class SharedWords : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ASSERT_NE(pooled.pool, nullptr) << workers << " workers: " << pooled.error;
  }

  const int32_t workers = GetParam();
  const int32_t n = length_for(workers);
  const Engine alone = test_engine();
  const PooledEngine pooled{test_engine(), workers};
  const Engine& engine = pooled.engine;
};

// Empty when equal, else where the two first differ.
std::string difference(const Num& result, const Words& want) {
  const ApNumber& got = *result;
  if (got.sign != want.sign || got.exponent != want.exponent) {
    return "sign/exponent " + std::to_string(got.sign) + " e" + std::to_string(got.exponent) +
           ", want " + std::to_string(want.sign) + " e" + std::to_string(want.exponent);
  }
  for (size_t i = 0; i < want.words.size(); ++i) {
    if (got.words[i] != want.words[i]) {
      return "word " + std::to_string(i) + " is " + std::to_string(got.words[i]) + ", want " +
             std::to_string(want.words[i]);
    }
  }
  return "";
}

Words zero_words(int32_t n) {
  return {0, 0, std::vector<int16_t>(static_cast<size_t>(n), 0)};
}

// Schoolbook a + b (subtract: a - b) for two positive numbers in normal form, a's
// exponent not below b's: b's words below a's last word are dropped, the exact sum or
// difference of what remains is truncated to n words.
Words oracle_add(int32_t n, int32_t radix, const Words& a, const Words& b, bool subtract) {
  const int64_t shift = int64_t{a.exponent} - b.exponent;
  std::vector<int32_t> x(a.words.begin(), a.words.end()), y(static_cast<size_t>(n), 0);
  for (int64_t i = shift; i < n; ++i) y[static_cast<size_t>(i)] = b.words[i - shift];
  std::vector<int16_t> z(static_cast<size_t>(n));
  if (!subtract) {
    int32_t carry = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
      const int32_t t = x[i] + y[i] + carry;
      carry = t / radix;
      z[i] = static_cast<int16_t>(t % radix);
    }
    if (carry == 0) return {1, a.exponent, z};
    z.insert(z.begin(), 1);
    z.pop_back();
    return {1, a.exponent + 1, z};
  }
  int32_t sign = 1;
  if (x < y) {
    std::swap(x, y);
    sign = -1;
  }
  if (x == y) return zero_words(n);
  int32_t borrow = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    int32_t t = x[i] - y[i] - borrow;
    borrow = t < 0;
    z[i] = static_cast<int16_t>(t + borrow * radix);
  }
  int32_t k = 0;
  while (z[k] == 0) ++k;
  z.erase(z.begin(), z.begin() + k);
  z.resize(static_cast<size_t>(n), 0);
  return {sign, a.exponent - k, z};
}

// Schoolbook a x m, truncated to n words.
Words oracle_mul(int32_t n, int32_t radix, const Words& a, int32_t m) {
  if (a.sign == 0 || m == 0) return zero_words(n);
  const int64_t f = m < 0 ? -int64_t{m} : m;
  std::vector<int16_t> z(static_cast<size_t>(n));
  int64_t carry = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    const int64_t t = a.words[i] * f + carry;
    z[i] = static_cast<int16_t>(t % radix);
    carry = t / radix;
  }
  int32_t grown = 0;
  for (; carry > 0; carry /= radix, ++grown) {
    z.insert(z.begin(), static_cast<int16_t>(carry % radix));
  }
  z.resize(static_cast<size_t>(n));
  return {m < 0 ? -a.sign : a.sign, a.exponent + grown, z};
}

// Schoolbook a / 2 from the first word, truncated to n words.
Words oracle_halve(int32_t n, int32_t radix, const Words& a) {
  std::vector<int16_t> z(static_cast<size_t>(n) + 1);
  int32_t remainder = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t t = remainder * radix + a.words[i];
    z[i] = static_cast<int16_t>(t / 2);
    remainder = t % 2;
  }
  z[n] = static_cast<int16_t>(remainder * radix / 2);
  const int32_t lead = z[0] == 0 ? 1 : 0;
  z.erase(z.begin(), z.begin() + lead);
  z.resize(static_cast<size_t>(n));
  return {a.sign, a.exponent - lead, z};
}

// A word that runs far carries about as often as not: 0 or radix - 1, else anything.
int16_t mixed_word(uint64_t i, int32_t radix) {
  uint64_t h = (i + 1) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  const uint64_t kind = h % 4;
  return static_cast<int16_t>(kind == 0 ? 0 : kind == 1 ? radix - 1 : (h >> 8) % radix);
}

// Operand pairs in the coordinates of the result: x(i) is word i of the operand with the
// larger exponent, y(i) the word of the other that lands on it (i >= the shift j).
struct PairPattern {
  const char* name;
  int16_t (*x)(int32_t i, int32_t n, int32_t j, int32_t radix);
  int16_t (*y)(int32_t i, int32_t n, int32_t j, int32_t radix);
};

const PairPattern kPairs[] = {
    // All radix - 1 plus a 1 on the last word: one carry through every word.
    {"nines plus one", [](int32_t, int32_t, int32_t, int32_t r) { return int16_t(r - 1); },
     [](int32_t i, int32_t n, int32_t j, int32_t) { return int16_t(i == j || i == n - 1); }},
    // 2.000... less 1.000...1 (or 0.0...1...1): one borrow through every zero word.
    {"zeros minus one",
     [](int32_t i, int32_t, int32_t, int32_t) { return int16_t(i == 0 ? 2 : 0); },
     [](int32_t i, int32_t n, int32_t j, int32_t) { return int16_t(i == j || i == n - 1); }},
    // Words whose sums are all radix - 1 when the shift is even, and that borrow and
    // carry at every other word.
    {"alternating",
     [](int32_t i, int32_t n, int32_t, int32_t r) {
       return int16_t(i == n - 1 || i % 2 == 0 ? r - 1 : 0);
     },
     [](int32_t i, int32_t n, int32_t j, int32_t r) {
       return int16_t(i == n - 1 || i == j ? 1 : i % 2 == 0 ? 0 : r - 1);
     }},
    // Equal words but the first and the last: the difference is a borrow through zeros.
    {"equal but the ends",
     [](int32_t i, int32_t n, int32_t, int32_t r) {
       return int16_t(i == n - 1 ? 0 : i % 2 == 0 ? r - 1 : 1);
     },
     [](int32_t i, int32_t n, int32_t j, int32_t r) {
       return int16_t(i == n - 1 ? 1 : i == 0 ? r - 2 : i % 2 == 0 || i == j ? r - 1 : 1);
     }},
    {"mixed",
     [](int32_t i, int32_t, int32_t, int32_t r) {
       const int16_t w = mixed_word(2 * i, r);
       return int16_t(i == 0 && w == 0 ? 1 : w);
     },
     [](int32_t i, int32_t, int32_t j, int32_t r) {
       const int16_t w = mixed_word(2 * i + 1, r);
       return int16_t(i == j && w == 0 ? 1 : w);
     }},
};

TEST_P(SharedWords, AddAndSubMatchOneThreadAndSchoolbook) {
  ASSERT_EQ(apn_word_segments(engine, n), workers);
  for (int32_t radix : kRadices) {
    for (int32_t j : {0, 1, 5}) {
      for (const PairPattern& p : kPairs) {
        Num a(n), b(n);
        *a = {1, 0, (*a).words};
        *b = {1, -j, (*b).words};
        for (int32_t i = 0; i < n; ++i) (*a).words[i] = p.x(i, n, j, radix);
        for (int32_t k = 0; k < n; ++k) {
          // b's words past a's last word are dropped; they must not matter.
          (*b).words[k] = k + j < n ? p.y(k + j, n, j, radix) : int16_t(radix - 1);
        }
        for (bool subtract : {false, true}) {
          SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(workers) + " workers, radix " +
                       std::to_string(radix) + " n " + std::to_string(n) + " shift " +
                       std::to_string(j) + (subtract ? " sub" : " add"));
          const Words want = oracle_add(n, radix, a.words(), b.words(), subtract);
          const auto op = subtract ? apn_sub : apn_add;
          Num one(n);
          op(alone, n, radix, *a, *b, *one);
          ASSERT_EQ(difference(one, want), "") << "on one thread";
          Num r(n);
          op(engine, n, radix, *a, *b, *r);
          ASSERT_EQ(difference(r, want), "");
          ASSERT_TRUE(r.guards_intact());
          Num x = a;
          op(engine, n, radix, *x, *b, *x);
          ASSERT_EQ(difference(x, want), "") << "in place of the first";
          Num y = b;
          op(engine, n, radix, *a, *y, *y);
          ASSERT_EQ(difference(y, want), "") << "in place of the second";
        }
      }
    }
  }
}

// Numbers for the products and halvings, with their first word in normal form.
struct WordPattern {
  const char* name;
  int16_t (*word)(int32_t i, int32_t n, int32_t radix);
};

const WordPattern kSingles[] = {
    {"nines", [](int32_t, int32_t, int32_t r) { return int16_t(r - 1); }},
    // x (radix - 1) is all radix - 1 but the end, whose carry runs through all of it.
    {"ones then two", [](int32_t i, int32_t n, int32_t) { return int16_t(i == n - 1 ? 2 : 1); }},
    {"alternating", [](int32_t i, int32_t, int32_t r) { return int16_t(i % 2 == 0 ? r - 1 : 0); }},
    // A leading 1 moves a half one word up.
    {"one then odd",
     [](int32_t i, int32_t, int32_t r) { return int16_t(i == 0 ? 1 : r - 1 - 2 * (i % 2)); }},
    {"mixed",
     [](int32_t i, int32_t, int32_t r) {
       const int16_t w = mixed_word(i, r);
       return int16_t(i == 0 && w == 0 ? 1 : w);
     }},
};

// The first n words of (radix^(n + 2) - 1) / m: times m all radix - 1 but the end, so a
// carry that comes into a segment of the product can run through all of it.
void nines_over(int32_t n, int32_t radix, int64_t m, int16_t* words) {
  int64_t remainder = 0;
  int32_t k = 0;
  for (int32_t i = 0; k < n; ++i) {
    const int64_t t = remainder * radix + (i < n + 2 ? radix - 1 : 0);
    const int64_t q = t / m;
    remainder = t % m;
    if (k > 0 || q > 0) words[k++] = static_cast<int16_t>(q);
  }
}

TEST_P(SharedWords, MulSmallAndHalveMatchOneThreadAndSchoolbook) {
  for (int32_t radix : kRadices) {
    // Up to the radix the product splits into word pairs, above it it carries word by
    // word.
    const int32_t factors[] = {3, radix - 1, radix + 1, 2147483647};
    for (size_t p = 0; p <= std::size(kSingles); ++p) {
      const bool quotient = p == std::size(kSingles);
      for (int32_t m : factors) {
        Num a(n);
        *a = {1, 3, (*a).words};
        if (quotient) {
          nines_over(n, radix, m < 0 ? -int64_t{m} : m, (*a).words);
        } else {
          for (int32_t i = 0; i < n; ++i) (*a).words[i] = kSingles[p].word(i, n, radix);
        }
        SCOPED_TRACE(std::string(quotient ? "nines over m" : kSingles[p].name) + ", " +
                     std::to_string(workers) + " workers, radix " + std::to_string(radix) + " n " +
                     std::to_string(n) + " m " + std::to_string(m));
        const Words product = oracle_mul(n, radix, a.words(), m);
        Num one(n), r(n), in_place = a;
        apn_mul_small(alone, n, radix, *a, m, *one);
        ASSERT_EQ(difference(one, product), "") << "on one thread";
        apn_mul_small(engine, n, radix, *a, m, *r);
        ASSERT_EQ(difference(r, product), "");
        ASSERT_TRUE(r.guards_intact());
        apn_mul_small(engine, n, radix, *in_place, m, *in_place);
        ASSERT_EQ(difference(in_place, product), "") << "in place";

        if (m != factors[0]) continue;  // halving does not depend on m
        const Words half = oracle_halve(n, radix, a.words());
        in_place = a;
        apn_halve(alone, n, radix, *a, *one);
        ASSERT_EQ(difference(one, half), "") << "halve on one thread";
        apn_halve(engine, n, radix, *a, *r);
        ASSERT_EQ(difference(r, half), "") << "halve";
        ASSERT_TRUE(r.guards_intact());
        apn_halve(engine, n, radix, *in_place, *in_place);
        ASSERT_EQ(difference(in_place, half), "") << "halve in place";
      }
    }
  }
}

// Schoolbook a / m for a positive a in normal form, truncated to n words.
Words oracle_div(int32_t n, int32_t radix, const Words& a, int64_t m) {
  std::vector<int16_t> q;
  int64_t remainder = 0;
  int32_t leading = 0;
  for (int32_t t = 0; static_cast<int32_t>(q.size()) < n; ++t) {
    remainder = remainder * radix + (t < n ? a.words[t] : 0);
    const int64_t digit = remainder / m;
    remainder %= m;
    if (q.empty() && digit == 0) {
      ++leading;
    } else {
      q.push_back(static_cast<int16_t>(digit));
    }
  }
  return {1, a.exponent - leading, q};
}

// The division's segments start from remainders chained from each one's own words: the
// quotient is one thread's, and schoolbook's, with divisors that bring one word down or
// several (so that each quotient word takes a dividend word further on, which in place a
// later segment overwrites), and in place.
TEST_P(SharedWords, DivSmallMatchesOneThreadAndSchoolbook) {
  for (int32_t radix : kRadices) {
    const int32_t divisors[] = {3, radix - 1, radix + 1, 1 << 20, 2147483647};
    for (const WordPattern& pattern : kSingles) {
      for (int32_t m : divisors) {
        Num a(n);
        *a = {1, 3, (*a).words};
        for (int32_t i = 0; i < n; ++i) (*a).words[i] = pattern.word(i, n, radix);
        SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(workers) +
                     " workers, radix " + std::to_string(radix) + " n " + std::to_string(n) +
                     " m " + std::to_string(m));
        const Words quotient = oracle_div(n, radix, a.words(), m);
        Num one(n), r(n), in_place = a;
        ASSERT_EQ(apn_div_small(alone, n, radix, *a, m, *one), 0);
        ASSERT_EQ(difference(one, quotient), "") << "on one thread";
        ASSERT_EQ(apn_div_small(engine, n, radix, *a, m, *r), 0);
        ASSERT_EQ(difference(r, quotient), "");
        ASSERT_TRUE(r.guards_intact());
        ASSERT_EQ(apn_div_small(engine, n, radix, *in_place, m, *in_place), 0);
        ASSERT_EQ(difference(in_place, quotient), "") << "in place";
      }
    }
  }
}

// The text's digits, shared by segments of words, are one thread's, and each word's
// digits with its leading zeros (an independent reading); the characters around them,
// the sign, the point and the exponent, stand where one thread puts them.
TEST_P(SharedWords, ToTextMatchesOneThreadAndTheWordsDigits) {
  for (int32_t radix : kRadices) {
    const int32_t dpw = digits_of(radix);
    Num a(n);
    *a = {-1, 7, (*a).words};
    for (int32_t i = 0; i < n; ++i) (*a).words[i] = mixed_word(3 * uint64_t(i), radix);
    (*a).words[0] = static_cast<int16_t>(radix - 1);
    SCOPED_TRACE(std::to_string(workers) + " workers, radix " + std::to_string(radix) + " n " +
                 std::to_string(n));
    const auto size = static_cast<size_t>(apn_text_size(n, dpw));
    std::vector<char> one(size, '#'), shared(size, '#');
    apn_to_text(alone, n, dpw, *a, one.data());
    apn_to_text(engine, n, dpw, *a, shared.data());
    ASSERT_STREQ(shared.data(), one.data());
    const std::string text = shared.data();
    // "-9.99" for the first word radix - 1, then every other word's digits.
    ASSERT_EQ(text.substr(0, 3), "-9.");
    const size_t point = 2;
    std::string digits(static_cast<size_t>(dpw - 1), '9');
    for (int32_t i = 1; i < n; ++i) {
      const std::string word = std::to_string((*a).words[i]);
      digits += std::string(static_cast<size_t>(dpw) - word.size(), '0') + word;
    }
    EXPECT_EQ(text.substr(point + 1, digits.size()), digits);
    EXPECT_EQ(text.substr(point + 1 + digits.size()), "e" + std::to_string(7 * dpw + dpw - 1));
  }
}

// The shared scans find the first word where two numbers differ, or the first non-zero
// word, wherever it lies: in the head the calling thread scans, at the head's end, at a
// segment's ends, at the last word, or nowhere (with a later one at the end that must not
// be the answer); and the words move to the front over k
// leading zeros in one piece or, from kSplitWords on, in stripes of k words, the last
// one short.
TEST_P(SharedWords, ScansAndTheMoveToTheFrontMatchOneThread) {
  const int32_t len = 5 * kSplitWords + 13;
  std::vector<int16_t> x(static_cast<size_t>(len)), y, z;
  for (int32_t i = 0; i < len; ++i) x[i] = static_cast<int16_t>(mixed_word(i, 10000) | 1);
  const int32_t rest = len - kSplitWords;
  const int32_t at[] = {
      0,       5,  kSplitWords - 1, kSplitWords, kSplitWords + rest / 3, kSplitWords + rest / 3 - 1,
      len - 1, len};
  for (int32_t i : at) {
    SCOPED_TRACE("at " + std::to_string(i) + ", " + std::to_string(workers) + " workers");
    // A second hit at the end, after the first, which must not be the answer.
    y = x;
    if (i < len) y[i] = static_cast<int16_t>(y[i] ^ 2);
    if (i < len - 1) y[len - 1] = static_cast<int16_t>(y[len - 1] ^ 2);
    EXPECT_EQ(apn_first_difference_shared(engine, len, x.data(), y.data()), i);
    z.assign(static_cast<size_t>(len), 0);
    if (i < len) z[i] = 7;
    if (i < len - 1) z[len - 1] = 7;
    EXPECT_EQ(apn_leading_zero_words_shared(engine, len, z.data()), i);
  }
  for (int32_t k :
       {1, kSplitWords - 1, kSplitWords, kSplitWords + 5, len / 2, len / 2 + 1, len - 1}) {
    SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(workers) + " workers");
    std::vector<int16_t> want(x.begin() + k, x.end());
    want.resize(static_cast<size_t>(len), 0);
    z = x;
    apn_move_words_to_front(engine, len, k, z.data());
    EXPECT_TRUE(z == want);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, SharedWords, ::testing::Values(1, 2, 3, 7, 16),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::to_string(info.param) + "_workers";
                         });

}  // namespace
}  // namespace agmpi::test
