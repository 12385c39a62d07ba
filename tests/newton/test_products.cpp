// Full-length products from half-length transforms, against exact schoolbook products.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "newton/newton.h"
#include "support/newton_test_util.h"
#include "support/test_engine.h"

namespace agmpi::newton_test {
namespace {

const MulEngine engine(test::test_engine());

using Words = std::vector<int16_t>;

// Exact product of two word strings of one radix (most significant first): 2n words,
// the first worth radix^1 times the product of the first words.
Words schoolbook(const Words& a, const Words& b, int32_t radix) {
  const size_t n = a.size();
  std::vector<int64_t> acc(2 * n, 0);
  for (size_t p = 0; p < n; ++p) {
    if (a[p] == 0) continue;
    for (size_t q = 0; q < n; ++q) acc[p + q + 1] += static_cast<int64_t>(a[p]) * b[q];
  }
  Words c(2 * n);
  int64_t carry = 0;
  for (size_t j = 2 * n; j-- > 0;) {
    const int64_t v = acc[j] + carry;
    c[j] = static_cast<int16_t>(v % radix);
    carry = v / radix;
  }
  return c;
}

// a - b for word strings of equal length with a >= b.
Words subtract(const Words& a, const Words& b, int32_t radix) {
  Words r(a.size());
  int32_t borrow = 0;
  for (size_t j = a.size(); j-- > 0;) {
    int32_t v = a[j] - b[j] - borrow;
    borrow = v < 0;
    r[j] = static_cast<int16_t>(v < 0 ? v + radix : v);
  }
  return r;
}

// The words of x from index `from` on, the ones before it zero.
Words from_word(const Words& x, int32_t from) {
  Words r(x.size(), 0);
  for (size_t j = from; j < x.size(); ++j) r[j] = x[j];
  return r;
}

struct Operand {
  int32_t sign, exponent;
  Words words;
};

// The exact value of sign_a sign_b (a_words x b_words - a_tail x b_tail), the tails
// taken from word `tail` on (tail = n: nothing is subtracted).
Decimal exact_product(const Operand& a, const Operand& b, int32_t radix, int32_t tail) {
  Words c = schoolbook(a.words, b.words, radix);
  const int32_t n = static_cast<int32_t>(a.words.size());
  if (tail < n) {
    c = subtract(c, schoolbook(from_word(a.words, tail), from_word(b.words, tail), radix), radix);
  }
  return decimal_from_words(a.sign * b.sign, a.exponent + b.exponent + 1, c.data(), 2 * n, radix);
}

double error_units(const ApNumber& p, int32_t n, int32_t radix, const Decimal& exact) {
  return difference_in_units(decimal_from(p, n, radix), exact,
                             last_digit_position(p.exponent, n, radix));
}

// How the random operands are shaped around the tail start N/2 + 1.
enum class Shape {
  kRandom,
  kZeroAtTailStartOfA,  // word N/2 + 1 of A is 0, that of B is not
  kZeroAtTailStartOfB,
  kZeroRunInBoth,  // words N/2 + 1 .. N/2 + 3 zero in both: the tails start later
  kTailOfAZero,
  kTailsZero,  // both zero from N/2 + 1 on: the product is that of the heads
  kAllWordsMax,
  kAZero,
};

struct ProductCase {
  const char* what;
  Shape shape;
  int32_t sign_a, sign_b;
};

Operand random_operand(std::mt19937& rng, int32_t n, int32_t radix, int32_t sign) {
  std::uniform_int_distribution<int32_t> word(0, radix - 1), lead(1, radix - 1), expo(-3, 3);
  Operand x{sign, expo(rng), Words(n)};
  for (int32_t j = 0; j < n; ++j) x.words[j] = static_cast<int16_t>(j == 0 ? lead(rng) : word(rng));
  return x;
}

void shape_operands(Shape shape, int32_t N, int32_t radix, Operand& a, Operand& b) {
  const int32_t n = N + 2, t = N / 2 + 1;
  switch (shape) {
    case Shape::kRandom:
      break;
    case Shape::kZeroAtTailStartOfA:
      a.words[t] = 0;
      b.words[t] = 1;
      break;
    case Shape::kZeroAtTailStartOfB:
      b.words[t] = 0;
      a.words[t] = static_cast<int16_t>(radix - 1);
      break;
    case Shape::kZeroRunInBoth:
      for (int32_t j = t; j < t + 3 && j < n; ++j) a.words[j] = b.words[j] = 0;
      break;
    case Shape::kTailOfAZero:
      for (int32_t j = t; j < n; ++j) a.words[j] = 0;
      break;
    case Shape::kTailsZero:
      for (int32_t j = t; j < n; ++j) a.words[j] = b.words[j] = 0;
      break;
    case Shape::kAllWordsMax:
      for (int32_t j = 0; j < n; ++j) a.words[j] = b.words[j] = static_cast<int16_t>(radix - 1);
      break;
    case Shape::kAZero:
      a = Operand{0, 0, Words(n, 0)};
      break;
  }
}

// The first word from N/2 + 1 on where either operand is non-zero, or n.
int32_t tail_start(const Operand& a, const Operand& b, int32_t n, int32_t N) {
  int32_t i = N / 2 + 1;
  while (i < n && a.words[i] == 0 && b.words[i] == 0) ++i;
  return i;
}

const ProductCase kProductCases[] = {
    {"random", Shape::kRandom, 1, 1},
    {"opposite signs", Shape::kRandom, 1, -1},
    {"both negative", Shape::kRandom, -1, -1},
    {"zero at the tail start of A", Shape::kZeroAtTailStartOfA, -1, 1},
    {"zero at the tail start of B", Shape::kZeroAtTailStartOfB, 1, 1},
    {"zero run in both", Shape::kZeroRunInBoth, 1, -1},
    {"tail of A zero", Shape::kTailOfAZero, 1, 1},
    {"tails zero", Shape::kTailsZero, -1, 1},
    {"all words radix - 1", Shape::kAllWordsMax, 1, 1},
    {"A zero", Shape::kAZero, 0, 1},
};

// The head product is rounded to nearest at word n - 1, the cross products at their
// m3 words (finer than word n - 1), and their sum is truncated: at most about one
// unit of the last word away from the product without tail(A) x tail(B).
constexpr double kMaxProductErrorUnits = 1.5;

struct Buffers {
  explicit Buffers(int32_t n) : A(n), B(n), P(n), T(n), FA(n), FB(n), FC(n) {}
  Number A, B, P, T;
  Array FA, FB, FC;
};

TEST(MultiplyFull, MatchesTheSchoolbookProductWithoutTheTailProduct) {
  uint32_t seed = 20240611;
  for (int32_t radix : {10, 100, 1000, 10000}) {
    for (int32_t N : {4, 8, 64, 1024}) {
      const int32_t n = N + 2;
      for (const ProductCase& c : kProductCases) {
        std::mt19937 rng(++seed);
        Operand a = random_operand(rng, n, radix, c.sign_a);
        Operand b = random_operand(rng, n, radix, c.sign_b);
        shape_operands(c.shape, N, radix, a, b);
        const Decimal exact = exact_product(a, b, radix, tail_start(a, b, n, N));
        const std::string where = std::string(c.what) + ", radix " + std::to_string(radix) +
                                  ", N " + std::to_string(N) + ", seed " + std::to_string(seed);
        // P distinct from the operands, P = A and P = B give the same number.
        Words first;
        for (int alias = 0; alias < 3; ++alias) {
          Buffers w(n);
          w.A.set(a.sign, a.exponent, a.words);
          w.B.set(b.sign, b.exponent, b.words);
          Number& P = alias == 0 ? w.P : alias == 1 ? w.A : w.B;
          apn_multiply_full(engine, n, radix, *w.A, *w.B, *P, *w.T, N, w.FA.view(), w.FB.view(),
                            w.FC.view());
          EXPECT_EQ(P->sign, a.sign * b.sign) << where;
          const double err = error_units(*P, n, radix, exact);
          if (c.shape == Shape::kTailsZero || c.shape == Shape::kAZero) {
            EXPECT_EQ(err, 0.0) << where;
          } else {
            EXPECT_LE(std::fabs(err), kMaxProductErrorUnits) << where << ": error " << err;
          }
          if (alias == 0) {
            first = P.words(n);
          } else {
            EXPECT_EQ(P.words(n), first) << where << ", result in operand " << alias;
          }
        }
      }
    }
  }
}

TEST(MultiplyHead, KeepThenKeptGiveHeadTimesBAndHeadTimesA) {
  uint32_t seed = 777;
  for (int32_t radix : {10, 100, 10000}) {
    for (int32_t N : {4, 64, 1024}) {
      const int32_t n = N + 2, h = N / 2 + 1;
      for (const ProductCase& c : kProductCases) {
        std::mt19937 rng(++seed);
        Operand a = random_operand(rng, n, radix, c.sign_a);
        Operand b = random_operand(rng, n, radix, c.sign_b);
        shape_operands(c.shape, N, radix, a, b);
        Operand head_only = a;
        for (int32_t j = h; j < n; ++j) head_only.words[j] = 0;
        const Decimal head_times_b = exact_product(head_only, b, radix, n);
        const Decimal head_times_a = exact_product(head_only, a, radix, n);
        const std::string where = std::string(c.what) + ", radix " + std::to_string(radix) +
                                  ", N " + std::to_string(N) + ", seed " + std::to_string(seed);

        // As the final quotient uses them: the result into B, then into A.
        Buffers w(n);
        w.A.set(a.sign, a.exponent, a.words);
        w.B.set(b.sign, b.exponent, b.words);
        apn_multiply_head_keep(engine, n, radix, *w.A, *w.B, *w.B, *w.T, N, w.FA.view(),
                               w.FB.view());
        EXPECT_LE(std::fabs(error_units(*w.B, n, radix, head_times_b)), kMaxProductErrorUnits)
            << where << " head(A) x B";
        apn_multiply_head_kept(engine, n, radix, w.FA.view(), *w.A, *w.A, *w.T, N, w.FB.view());
        EXPECT_LE(std::fabs(error_units(*w.A, n, radix, head_times_a)), kMaxProductErrorUnits)
            << where << " head(A) x A";
      }
    }
  }
}

TEST(MultiplyHead, WorkedExampleAtRadixTen) {
  // N = 4, n = 6: heads of 3 words. B's tail starts at word 5 after its two zeros.
  Buffers w(6);
  w.A.set(1, 0, {1, 2, 3, 4, 5, 6});
  w.B.set(1, 0, {2, 0, 0, 0, 0, 1});
  apn_multiply_full(engine, 6, 10, *w.A, *w.B, *w.P, *w.T, 4, w.FA.view(), w.FB.view(),
                    w.FC.view());
  EXPECT_EQ(w.P.words(6), (Words{2, 4, 6, 9, 1, 3}));  // 2.4691323456 truncated
  apn_multiply_head_keep(engine, 6, 10, *w.A, *w.B, *w.P, *w.T, 4, w.FA.view(), w.FB.view());
  EXPECT_EQ(w.P.words(6), (Words{2, 4, 6, 0, 0, 1}));  // 1.23 x 2.00001 = 2.4600123
  EXPECT_EQ(w.P->exponent, 0);
  apn_multiply_head_kept(engine, 6, 10, w.FA.view(), *w.A, *w.P, *w.T, 4, w.FB.view());
  EXPECT_EQ(w.P.words(6), (Words{1, 5, 1, 8, 5, 0}));  // 1.23 x 1.23456 = 1.5185088
}

TEST(MultiplyTailKept, ProductWithTheTailFromTheFirstNonZeroWord) {
  // FA keeps the spectrum of K = head(k) at e = 8 (5 words); one kept spectrum serves
  // every row, since the tail products only read it. m = e + 2, so a tail from word 5
  // on fits one transform, as in the reciprocal.
  const int32_t radix = 100, m = 10, e = 8;
  Number k(m), other(m), x(m), t(m);
  Array FA(m), FB(m);
  k.set(-1, 0, {12, 34, 56, 78, 90, 11, 22, 33, 44, 55});
  other.set(1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  apn_multiply(engine, m, radix, *k, *other, *t, e, FA.view(), FB.view());
  const Operand head_k{-1, 0, {12, 34, 56, 78, 90, 0, 0, 0, 0, 0}};
  x.set(1, 2, {5, 6, 7, 0, 0, 0, 8, 9, 1, 0});
  struct Row {
    int32_t s, first_nonzero;  // first_nonzero = m: the tail is empty, the product zero
  };
  for (const Row& r : {Row{5, 6}, Row{6, 6}, Row{8, 8}, Row{9, m}, Row{m, m}, Row{m + 3, m}}) {
    apn_multiply_tail_kept(engine, m, radix, FA.view(), r.s, *x, *t, e, FB.view());
    if (r.first_nonzero == m) {
      EXPECT_EQ(t->sign, 0) << "s " << r.s;
      EXPECT_EQ(t->exponent, 0) << "s " << r.s;
      EXPECT_EQ(t.words(m), Words(m, 0)) << "s " << r.s;
      continue;
    }
    const Operand tail{1, 2, from_word(x.words(m), r.first_nonzero)};
    EXPECT_EQ(t->sign, -1) << "s " << r.s;
    EXPECT_LE(std::fabs(error_units(*t, m, radix, exact_product(head_k, tail, radix, m))), 0.5)
        << "s " << r.s;
  }
}

}  // namespace
}  // namespace agmpi::newton_test
