#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "fftmul/fftmul_kept.h"
#include "support/fftmul_oracle.h"
#include "support/measure_oracle.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const MulEngine engine(test_engine());

constexpr int32_t kRadices[] = {10, 100, 1000, 10000};
constexpr uint64_t kSeed = 20240611;

Num from_words(std::vector<int16_t> w, int32_t sign, int32_t exponent) {
  Num x;
  x.sign = sign;
  x.exponent = exponent;
  x.words = std::move(w);
  return x;
}

// ---------------------------------------------------------------------------------------
// apn_to_fft

TEST(ApnToFft, BalancesFromTheThirdWordOn) {
  // 1.9995 at radix 10: the 5 borrows, the two 9s after it become 0 with a borrow each,
  // and the second word takes the last carry without being balanced.
  Num x = from_words({1, 9, 9, 9, 5}, -1, 3);
  Arr D(8);
  std::fill(D.data(), D.data() + D.length() + 1, 7.0);
  apn_to_fft(engine, 5, 10, 8, 0, x.rec(), D.view());
  const std::vector<double> want = {3, 1, 10, 0, 0, -5, 0, 0, 0, -1};
  EXPECT_EQ(D.digits(), want);
  EXPECT_EQ(D.sum(), 6);  // the digit sum of the balanced digits, not of the words
}

TEST(ApnToFft, TakesAtMostHalfTheLengthPlusOneWordsFromTheStart) {
  Num x = from_words({4, 3, 2, 1, 6, 7, 8, 9, 9}, 1, 0);
  Arr D(4);
  apn_to_fft(engine, 9, 10, 4, 2, x.rec(), D.view());  // words 2, 1, 6 from index 2
  const std::vector<double> want = {-2, 2, 2, -4, 0, 2};
  EXPECT_EQ(D.digits(), want);
  EXPECT_EQ(D.sum(), 0);
  apn_to_fft(engine, 9, 10, 4, 9, x.rec(), D.view());  // n <= s: nothing enters
  const std::vector<double> none = {-9, 0, 0, 0, 0, 0};
  EXPECT_EQ(D.digits(), none);
  EXPECT_EQ(D.sum(), 0);
  apn_to_fft(engine, 9, 10, 4, 8, x.rec(), D.view());  // one word: only element 1
  const std::vector<double> one = {-8, 9, 0, 0, 0, 9};
  EXPECT_EQ(D.digits(), one);
  EXPECT_EQ(D.sum(), 9);
}

// Balancing one word at a time, carry by carry, as the reference.
std::vector<double> balanced_reference(int32_t n, int32_t radix, int32_t N, int32_t s,
                                       const Num& x) {
  std::vector<double> el(static_cast<size_t>(N) + 2, 0.0);
  const int32_t m = n > s ? std::min(N / 2 + 1, n - s) : 0;
  const int32_t w0 = m > 0 ? x.words[s] : 0;
  el[N + 1] = w0 * x.sign;
  if (m > 1) {
    int32_t carry = 0;
    for (int32_t p = m; p >= 3; --p) {
      const int32_t v = x.words[s + p - 1] + carry;
      carry = v >= radix / 2 ? 1 : 0;
      el[p] = carry ? v - radix : v;
    }
    el[2] = x.words[s + 1] + carry;
  }
  el[1] = w0;
  el[0] = x.exponent - s;
  return el;
}

// Words of half - 1 carry exactly when a carry reaches them, so runs of them pass a carry
// on; the fast loop handles them apart from the other words.
TEST(ApnToFft, CarriesThroughRunsOfHalfMinusOne) {
  std::mt19937_64 rng(kSeed + 9);
  for (int32_t radix : kRadices) {
    const int32_t half = radix / 2;
    for (int32_t trial = 0; trial < 60; ++trial) {
      const int32_t N = 4 << (trial % 8), n = N / 2 + 1 + trial % 5, s = trial % 3;
      Num x = make_num(n, radix, Kind::kRandom, trial % 2 ? 1 : -1, 2, rng);
      // Runs of half - 1 of random lengths, often ending at a word that carries, and
      // sometimes reaching the last word taken.
      for (int32_t i = 1; i < n; ++i) {
        if (rng() % 3 == 0) {
          const int32_t len = 1 + static_cast<int32_t>(rng() % 70);
          for (int32_t k = i; k < std::min(n, i + len); ++k)
            x.words[k] = static_cast<int16_t>(half - 1);
          i += len;
          if (i < n) x.words[i] = static_cast<int16_t>(half + rng() % half);
        }
      }
      Arr D(N);
      apn_to_fft(engine, n, radix, N, s, x.rec(), D.view());
      const std::vector<double> want = balanced_reference(n, radix, N, s, x);
      EXPECT_EQ(D.digits(), want) << "radix " << radix << " N " << N << " n " << n << " s " << s
                                  << " trial " << trial << " seed " << kSeed + 9;
      const double digit_sum = std::accumulate(want.begin() + 1, want.end() - 1, 0.0);
      EXPECT_EQ(D.sum(), static_cast<int64_t>(digit_sum))
          << "radix " << radix << " N " << N << " n " << n << " s " << s;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Products against the exact oracle

enum class Op { kSquare, kSquareKeep, kSquareKeptAfterMultiply, kMultiply };

const char* op_name(Op op) {
  switch (op) {
    case Op::kSquare:
      return "apn_square";
    case Op::kSquareKeep:
      return "apn_square_keep";
    case Op::kSquareKeptAfterMultiply:
      return "apn_square_kept after apn_multiply";
    case Op::kMultiply:
      return "apn_multiply";
  }
  return "?";
}

// Runs op on x (and y) at (n, radix, N) and checks the result against the oracle.
void check_product(Op op, int32_t n, int32_t radix, int32_t N, Num x, Num y,
                   const std::string& what) {
  SCOPED_TRACE(what + " op " + op_name(op) + " n " + std::to_string(n) + " radix " +
               std::to_string(radix) + " N " + std::to_string(N));
  Arr A(N), B(N);
  Num out;
  out.words.assign(static_cast<size_t>(n), 555);
  ApNumber r = out.rec();
  Expect want;
  switch (op) {
    case Op::kSquare:
      want = exact_product(n, radix, N, x, x);
      apn_square(engine, n, radix, x.rec(), r, N, A.view());
      break;
    case Op::kSquareKeep:
      want = exact_product(n, radix, N, x, x);
      apn_square_keep(engine, n, radix, x.rec(), r, N, A.view(), B.view());
      break;
    case Op::kSquareKeptAfterMultiply: {
      // The product goes to a scratch number; the kept spectrum of x is then squared.
      Num scratch = out;
      ApNumber s = scratch.rec();
      apn_multiply(engine, n, radix, x.rec(), y.rec(), s, N, A.view(), B.view());
      want = exact_product(n, radix, N, x, x);
      apn_square_kept(engine, n, radix, A.view(), r, N);
      break;
    }
    case Op::kMultiply:
      want = exact_product(n, radix, N, x, y);
      apn_multiply(engine, n, radix, x.rec(), y.rec(), r, N, A.view(), B.view());
      break;
  }
  const std::string diff = compare(want, r, n);
  EXPECT_TRUE(diff.empty()) << diff;
}

// Working lengths around the ones that matter at transform length N: the driver's
// N + 2, exactly one head, shorter operands than a head, and a longer result.
std::vector<int32_t> lengths_for(int32_t N) {
  std::vector<int32_t> ns = {N + 2, N / 2 + 1, 1, 2, 3, N / 4 + 1, 2 * N + 3};
  std::sort(ns.begin(), ns.end());
  ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
  return ns;
}

TEST(Products, MatchTheExactRoundedProductAtEveryRadixAndLength) {
  std::mt19937_64 rng(kSeed);
  const Kind kinds[] = {Kind::kRandom, Kind::kAllMax, Kind::kLeadSquareReachesRadix,
                        Kind::kLeadJustBelow, Kind::kSparse};
  // Every power of two up to 4096, and the lengths m 2^k of the other odd factors from
  // the shortest up to 7 x 256, with 3 x 1024 for one long one.
  std::vector<int32_t> lengths;
  for (int32_t N = 2; N <= 4096; ++N) {
    const int64_t m = check_odd_part(N);
    if (fftmul_length_supported(N) && (m == 1 || N <= 7 * 256 || N == 3 * 1024)) {
      lengths.push_back(N);
    }
  }
  for (int32_t radix : kRadices) {
    for (int32_t N : lengths) {
      for (int32_t n : lengths_for(N)) {
        if (N >= 1024 && n != N + 2 && n != N / 2 + 1) continue;  // keep the big ones few
        for (Kind kx : kinds) {
          const Kind ky = kx == Kind::kRandom ? Kind::kRandom : Kind::kAllMax;
          const int32_t sx = kx == Kind::kSparse ? -1 : 1;
          const int32_t sy = kx == Kind::kLeadJustBelow ? -1 : 1;
          Num x = make_num(n, radix, kx, sx, 3, rng);
          Num y = make_num(n, radix, ky, sy, -5, rng);
          const std::string what = std::string("x ") + kind_name(kx) + ", y " + kind_name(ky) +
                                   " seed " + std::to_string(kSeed);
          check_product(Op::kMultiply, n, radix, N, x, y, what);
          check_product(Op::kSquare, n, radix, N, x, y, what);
          if (kx == Kind::kRandom || kx == Kind::kAllMax) {
            check_product(Op::kSquareKeep, n, radix, N, x, y, what);
            check_product(Op::kSquareKeptAfterMultiply, n, radix, N, x, y, what);
          }
        }
      }
    }
  }
}

struct Example {
  int32_t radix, n, N;
  std::vector<int16_t> x;
  int32_t sign, exponent;
  std::vector<int16_t> want;
  int32_t want_sign, want_exponent;
};

TEST(Products, SquaresOfKnownValue) {
  const Example cases[] = {
      // 3.2^2 = 10.24: the carries lift the leading value to R; the last word drops unrounded.
      {10, 3, 4, {3, 2, 0}, 1, 0, {1, 0, 2}, 1, 1},
      // 9.99^2 = 99.8001: the leading square fills two words, no overflow.
      {10, 3, 4, {9, 9, 9}, 1, 0, {9, 9, 8}, 1, 1},
      // 5^2 = 25: h = 1, exponent one above twice the operand's.
      {10, 4, 4, {5, 0, 0, 0}, 1, 2, {2, 5, 0, 0}, 1, 5},
      // A power of the radix squares to a power of the radix.
      {10000, 6, 8, {1, 0, 0, 0, 0, 0}, 1, -3, {1, 0, 0, 0, 0, 0}, 1, -6},
      // -1 squares to 1; zero to zero with all words 0.
      {100, 5, 8, {1, 0, 0, 0, 0}, -1, 0, {1, 0, 0, 0, 0}, 1, 0},
      {100, 5, 8, {0, 0, 0, 0, 0}, 0, 0, {0, 0, 0, 0, 0}, 0, 0},
      // 1.5^2 = 2.25 kept to two words: a tie rounds up.
      {10, 2, 2, {1, 5}, 1, 0, {2, 3}, 1, 0},
      // n larger than N + 1 + h: zeros after the product's N + 1 words.
      {10, 8, 2, {1, 1, 7, 7, 7, 7, 7, 7}, 1, 0, {1, 2, 1, 0, 0, 0, 0, 0}, 1, 0},
  };
  for (const Example& c : cases) {
    Num x = from_words(c.x, c.sign, c.exponent);
    Num out = from_words(std::vector<int16_t>(static_cast<size_t>(c.n), 77), 5, 5);
    Arr D(c.N);
    ApNumber r = out.rec();
    apn_square(engine, c.n, c.radix, x.rec(), r, c.N, D.view());
    Expect want{c.want_sign, c.want_exponent, c.want, {}};
    const std::string diff = compare(want, r, c.n);
    EXPECT_TRUE(diff.empty()) << "square of " << show(c.sign, c.exponent, c.x.data(), c.n)
                              << " radix " << c.radix << " N " << c.N << "\n"
                              << diff;
  }
}

TEST(Products, SignsComeFromTheLeadElements) {
  std::mt19937_64 rng(kSeed + 1);
  for (int32_t sx : {1, -1}) {
    for (int32_t sy : {1, -1}) {
      Num x = make_num(18, 100, Kind::kRandom, sx, 0, rng);
      Num y = make_num(18, 100, Kind::kRandom, sy, 1, rng);
      check_product(Op::kMultiply, 18, 100, 16, x, y, "signs");
    }
  }
}

TEST(Products, WordsBeyondTheHeadDoNotEnter) {
  std::mt19937_64 rng(kSeed + 2);
  const int32_t n = 40, N = 16;
  Num x = make_num(n, 1000, Kind::kRandom, 1, 0, rng);
  Num x2 = x;
  for (int32_t i = N / 2 + 1; i < n; ++i)
    x2.words[i] = static_cast<int16_t>((x.words[i] + 1) % 1000);
  Num a = x, b = x2;
  Arr D(N);
  ApNumber ra = a.rec(), rb = b.rec();
  apn_square(engine, n, 1000, x.rec(), ra, N, D.view());
  apn_square(engine, n, 1000, x2.rec(), rb, N, D.view());
  EXPECT_EQ(a.words, b.words);
  EXPECT_EQ(ra.exponent, rb.exponent);
}

TEST(Products, ResultMayBeAnOperand) {
  std::mt19937_64 rng(kSeed + 3);
  const int32_t n = 34, N = 32, radix = 10;
  const Num x = make_num(n, radix, Kind::kRandom, -1, 2, rng);
  const Num y = make_num(n, radix, Kind::kAllMax, 1, -1, rng);
  Arr A(N), B(N);
  {
    Num xx = x;
    ApNumber r = xx.rec();
    apn_square(engine, n, radix, r, r, N, A.view());
    EXPECT_EQ(compare(exact_product(n, radix, N, x, x), r, n), "") << "apn_square into x";
  }
  {
    Num xx = x;
    ApNumber r = xx.rec();
    apn_square_keep(engine, n, radix, r, r, N, A.view(), B.view());
    EXPECT_EQ(compare(exact_product(n, radix, N, x, x), r, n), "") << "apn_square_keep into x";
  }
  {
    Num xx = x;
    ApNumber r = xx.rec();
    Num yy = y;
    apn_multiply(engine, n, radix, r, yy.rec(), r, N, A.view(), B.view());
    EXPECT_EQ(compare(exact_product(n, radix, N, x, y), r, n), "") << "apn_multiply into x";
  }
  {
    Num yy = y;
    ApNumber r = yy.rec();
    Num xx = x;
    apn_multiply(engine, n, radix, xx.rec(), r, r, N, A.view(), B.view());
    EXPECT_EQ(compare(exact_product(n, radix, N, x, y), r, n), "") << "apn_multiply into y";
  }
  {
    Num xx = x;
    ApNumber r = xx.rec();
    apn_multiply(engine, n, radix, r, r, r, N, A.view(), B.view());
    EXPECT_EQ(compare(exact_product(n, radix, N, x, x), r, n), "") << "apn_multiply x by x into x";
  }
}

TEST(Products, KeptSpectrumServesLaterProductsUntilSquared) {
  std::mt19937_64 rng(kSeed + 4);
  const int32_t n = 66, N = 64, radix = 10000;
  Num x = make_num(n, radix, Kind::kRandom, 1, 0, rng);
  Arr A(N), B(N);
  Num out = make_num(n, radix, Kind::kRandom, 1, 0, rng);
  ApNumber r = out.rec();
  apn_square_keep(engine, n, radix, x.rec(), r, N, A.view(), B.view());
  const std::vector<int16_t> first = out.words;
  // x may change: the kept spectrum is that of the number it came from.
  const Num x_then = x;
  x.words[0] = 1;
  for (int32_t round = 0; round < 3; ++round) {
    Num y = make_num(n, radix, Kind::kRandom, -1, round, rng);
    apn_to_fft(engine, n, radix, N, 0, y.rec(), B.view());
    fft_multiply_kept(engine, N, A.view(), B.view());
    fft_to_apn(engine, n, radix, N, B.view(), r);
    EXPECT_EQ(compare(exact_product(n, radix, N, x_then, y), r, n), "") << "round " << round;
  }
  apn_square_kept(engine, n, radix, A.view(), r, N);
  EXPECT_EQ(out.words, first);
  EXPECT_EQ(compare(exact_product(n, radix, N, x_then, x_then), r, n), "");
}

// A lead of 0 (a tail that starts with a zero word) cannot carry the sign or
// the leading coefficient; the result is then a proper zero rather than stray words.
TEST(Products, ZeroLeadElementGivesAProperZero) {
  Num x = from_words({7, 0, 3, 4, 5, 6}, 1, 0);
  Num y = from_words({2, 3, 4, 5, 6, 7}, 1, 0);
  Arr A(4), B(4);
  apn_to_fft(engine, 6, 10, 4, 1, x.rec(), A.view());
  apn_to_fft(engine, 6, 10, 4, 0, y.rec(), B.view());
  fft_multiply(engine, 4, A.view(), B.view());
  Num out = from_words({1, 1, 1, 1, 1, 1}, 1, 1);
  ApNumber r = out.rec();
  fft_to_apn(engine, 6, 10, 4, B.view(), r);
  EXPECT_EQ(r.sign, 0);
  EXPECT_EQ(r.exponent, 0);
  EXPECT_EQ(out.words, std::vector<int16_t>(6, 0));
}

// ---------------------------------------------------------------------------------------
// Frequency-domain operations

Arr random_digits(int32_t N, int32_t radix, std::mt19937_64& rng) {
  Num x = make_num(N / 2 + 1, radix, Kind::kRandom, 1, 0, rng);
  Arr D(N);
  apn_to_fft(engine, N / 2 + 1, radix, N, 0, x.rec(), D.view());
  return D;
}

// Whether two arrays hold the same state, the same header values and the same data bits
// (the count of written digits aside: only the digits state reads it).
bool same_array(const Arr& a, const Arr& b) {
  const FftHeader &x = a.head(), &y = b.head();
  const size_t bytes = sizeof(double) * (static_cast<size_t>(a.length()) + 1);
  return x.state == y.state && x.N == y.N && a.length() == b.length() &&
         std::memcmp(&x.exponent, &y.exponent, sizeof x.exponent) == 0 &&
         std::memcmp(&x.lead, &y.lead, sizeof x.lead) == 0 && x.sum == y.sum &&
         std::memcmp(a.data(), b.data(), bytes) == 0;
}

TEST(Kernels, KeptSpectraReproduceFreshOnesBitForBit) {
  std::mt19937_64 rng(kSeed + 5);
  for (int32_t N = 2; N <= 8192; N *= 2) {
    SCOPED_TRACE("N " + std::to_string(N));
    const Arr x = random_digits(N, 10000, rng);
    const Arr y = random_digits(N, 10000, rng);
    // fft_multiply then fft_square_kept on A equals fft_square on fresh digits.
    Arr A = x, B = y, D = x;
    fft_multiply(engine, N, A.view(), B.view());
    const Arr kept_by_multiply = A;
    const Arr product = B;
    EXPECT_EQ(kept_by_multiply.head().state, FftState::kSpectrum);
    EXPECT_EQ(product.head().state, FftState::kConvolution);
    fft_square_kept(engine, N, A.view());
    fft_square(engine, N, D.view());
    EXPECT_TRUE(same_array(A, D));
    // fft_multiply_kept with the kept A equals fft_multiply on fresh copies.
    Arr K = kept_by_multiply, B2 = y;
    fft_multiply_kept(engine, N, K.view(), B2.view());
    EXPECT_TRUE(same_array(B2, product));
    EXPECT_TRUE(same_array(K, kept_by_multiply));  // only read
    // fft_square_keep leaves the same kept spectrum as fft_multiply.
    Arr A3 = x, B3(N);
    fft_square_keep(engine, N, A3.view(), B3.view());
    EXPECT_TRUE(same_array(A3, kept_by_multiply));
    EXPECT_TRUE(same_array(B3, D));
    // fft_multiply_into_kept: A transformed and kept, B's kept spectrum consumed.
    Arr Y = y, X = x, Z(N);
    fft_square_keep(engine, N, Y.view(), Z.view());  // Y keeps y's spectrum
    fft_multiply_into_kept(engine, N, X.view(), Y.view());
    EXPECT_TRUE(same_array(X, kept_by_multiply));
    EXPECT_TRUE(same_array(Y, product));
  }
}

// The kept layout: (sum of even digits, sum of odd digits), then X_k = sum q[t]
// exp(+2 pi i t k / N) for k = 1 .. N/2 - 1, checked against a direct DFT.
TEST(Kernels, KeptSpectrumHasTheDocumentedLayout) {
  std::mt19937_64 rng(kSeed + 6);
  for (int32_t N : {2, 4, 8, 64, 1024, 2048}) {
    const Arr x = random_digits(N, 100, rng);
    Arr A = x, B = x;
    fft_multiply(engine, N, A.view(), B.view());
    const double* q = x.data();
    long double u = 0, v = 0;
    for (int32_t t = 0; t < N; t += 2) u += q[t], v += q[t + 1];
    EXPECT_EQ(A.el(1), static_cast<double>(u)) << "N " << N;
    EXPECT_EQ(A.el(2), static_cast<double>(v)) << "N " << N;
    const long double pi = 3.141592653589793238462643383279503L;
    double worst = 0;
    for (int32_t k = 1; k < N / 2; ++k) {
      long double re = 0, im = 0;
      for (int32_t t = 0; t < N; ++t) {
        const long double a = 2 * pi * t * k / N;
        re += q[t] * cosl(a);
        im += q[t] * sinl(a);
      }
      worst = std::max<double>(worst, std::fabs(static_cast<double>(re - A.el(2 * k + 1))));
      worst = std::max<double>(worst, std::fabs(static_cast<double>(im - A.el(2 * k + 2))));
    }
    EXPECT_LT(worst, 1e-12 * 50.0 * N) << "N " << N;
    EXPECT_EQ(A.el(0), x.el(0));
    EXPECT_EQ(A.el(N + 1), x.el(N + 1));
  }
}

// Two cross products of one product, summed as spectra, one with a tail that starts
// with a zero word, come out as the exact sum.
TEST(Kernels, MultiplyAddAfterProductSpectrumGivesTheSum) {
  std::mt19937_64 rng(kSeed + 7);
  for (int32_t radix : kRadices) {
    for (int32_t N : {2, 4, 16, 256, 2048}) {
      for (bool zero_start : {false, true}) {
        SCOPED_TRACE("radix " + std::to_string(radix) + " N " + std::to_string(N) +
                     (zero_start ? " zero tail start" : ""));
        const int32_t n = N + 2, i = N / 2 + 1, m3 = N / 2 + 2;
        const int32_t sign = (N / 2) % 2 ? 1 : -1;
        Num a = make_num(n, radix, Kind::kRandom, sign, 4, rng);
        Num b = make_num(n, radix, Kind::kAllMax, 1, -2, rng);
        if (zero_start) a.words[i] = 0;
        // The calling order of a full-length product: head(a) kept, head(a) x tail(b)
        // as a spectrum, head(b) kept while head(a) x head(b) comes out, then the second
        // cross product added in the frequency domain.
        Arr FA(N), FB(N), FC(N);
        apn_to_fft(engine, n, radix, N, 0, a.rec(), FA.view());
        apn_to_fft(engine, n, radix, N, i, b.rec(), FC.view());
        fft_product_spectrum(engine, N, FA.view(), FC.view());
        apn_to_fft(engine, n, radix, N, 0, b.rec(), FB.view());
        fft_multiply_into_kept(engine, N, FB.view(), FA.view());
        Num head = make_num(n, radix, Kind::kRandom, 1, 0, rng);
        ApNumber rh = head.rec();
        fft_to_apn(engine, n, radix, N, FA.view(), rh);
        EXPECT_EQ(compare(exact_product(n, radix, N, a, b), rh, n), "") << "head product";
        apn_to_fft(engine, n, radix, N, i, a.rec(), FA.view());
        fft_multiply_add_kept(engine, N, FB.view(), FA.view(), FC.view());
        Num out = make_num(m3, radix, Kind::kRandom, 1, 0, rng);
        ApNumber r = out.rec();
        fft_to_apn(engine, m3, radix, N, FC.view(), r);
        // Exact: head(a) x tail(b) + head(b) x tail(a), both tails of n - i words.
        const int32_t mh = N / 2 + 1, mt = n - i;
        Digits c1 = schoolbook(a.words.data(), mh, b.words.data() + i, mt);
        Digits c2 = schoolbook(b.words.data(), mh, a.words.data() + i, mt);
        for (size_t k = 0; k < c1.size(); ++k) c1[k] += c2[k];
        const int64_t lead = int64_t{a.words[0]} * b.words[i] + int64_t{b.words[0]} * a.words[i];
        const Expect want =
            expect_from_coefficients(m3, radix, N, c1, lead, sign, a.exponent + b.exponent - i);
        EXPECT_EQ(compare(want, r, m3), "");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// The product check

// A real product with one coefficient moved before the conversion: by half a unit the
// distance check stops it, by a whole unit (which rounds to a wrong integer and looks as
// close to one as any other) the sum check, by 2^60 the range check. The same product
// unmoved passes, its distance well inside the margin. At the short working length
// N/2 + 1 the words need only the lower half of the coefficients; the checks stop a
// product moved above that half just the same, and the words it writes are those of the
// unmoved product.
TEST(ProductCheck, StopsAProductWithAMovedCoefficient) {
  struct Case {
    double moved;  // in units of a coefficient
    const char* check;
  };
  const Case cases[] = {
      {0.0, ""}, {0.5, "rounding"}, {1.0, "sum"}, {-1.0, "sum"}, {0x1p60, "range"}};
  std::mt19937_64 rng(kSeed + 20);
  for (int32_t radix : {10, 10000}) {
    for (int32_t N : {64, 4096}) {
      const int32_t n = N + 2;
      Num x = make_num(n, radix, Kind::kRandom, 1, 0, rng);
      Num y = make_num(n, radix, Kind::kRandom, -1, 3, rng);
      Arr A(N), B(N);
      apn_to_fft(engine, n, radix, N, 0, x.rec(), A.view());
      apn_to_fft(engine, n, radix, N, 0, y.rec(), B.view());
      fft_multiply(engine, N, A.view(), B.view());
      for (int32_t length : {n, N / 2 + 1}) {
        Arr C = B;
        Num clean{0, 0, std::vector<int16_t>(static_cast<size_t>(length))};
        ApNumber cr = clean.rec();
        fft_to_apn(engine, length, radix, N, C.view(), cr);
        // Element 1: the leading coefficient and the wrapped coefficient N; moving it
        // moves the wrapped one, which the short length does not read, nor element N.
        for (int32_t at : {1, 2, N / 3, N}) {
          const bool read = length == n || (at != 1 && at != N);
          for (const Case& c : cases) {
            SCOPED_TRACE("radix " + std::to_string(radix) + " N " + std::to_string(N) + " length " +
                         std::to_string(length) + " at " + std::to_string(at) + " moved " +
                         std::to_string(c.moved) + " seed " + std::to_string(kSeed + 20));
            Arr D = B;
            D.el(at) += c.moved * (N / 2);
            ProductWatch watch;
            const MulEngine watched(engine, &watch);
            Num out{0, 0, std::vector<int16_t>(static_cast<size_t>(length))};
            ApNumber r = out.rec();
            fft_to_apn(watched, length, radix, N, D.view(), r);
            EXPECT_EQ(watch.failed, c.check[0] != '\0');
            EXPECT_STREQ(watch.check, c.check);
            if (watch.failed) {
              EXPECT_EQ(watch.N, N);
              EXPECT_EQ(watch.radix, radix);
              // The sum check reports the difference, one coefficient either way; the
              // range check the coefficient that failed it, about 2^60.
              if (std::fabs(c.moved) == 1.0) {
                EXPECT_EQ(watch.value, c.moved);
              }
              if (c.moved > 1e9) {
                EXPECT_GT(watch.value, 0.9 * c.moved);
                EXPECT_LT(watch.value, 1.1 * c.moved);
              }
            } else {
              EXPECT_GT(watch.roundoff, 0.0);
              EXPECT_LT(watch.roundoff, 0.01);
            }
            if (!read) {
              EXPECT_EQ(out.words, clean.words);
              EXPECT_EQ(r.exponent, cr.exponent);
              EXPECT_EQ(r.sign, cr.sign);
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Round-off self-test

// The result lies in [0, 1). The chain's rounding and splitting add nothing of their
// own, so a square whose transforms round nowhere measures exactly 0: at N = 2 there is
// no transform arithmetic at all, and at N = 4 only sums and products of small integers.
// From 64 on the transforms' twiddles round.
TEST(SelfTest, ResultLiesBetweenZeroAndOneAndIsZeroWhereNothingRounds) {
  for (int32_t N = 2; N <= (1 << 20); N *= 2) {
    for (int32_t n : {N + 2, N / 4 + 1}) {
      Arr D(N);
      const double e = fft_error_test(engine, n, 10, N, D.view());
      EXPECT_GE(e, 0.0) << "N " << N << " n " << n;
      EXPECT_LT(e, 1.0) << "N " << N << " n " << n;
      if (N <= 4) {
        EXPECT_EQ(e, 0.0) << "N " << N << " n " << n;
      }
      if (N >= 64) {
        EXPECT_GT(e, 0.0) << "N " << N << " n " << n;
      }
    }
  }
}

// The pattern is the worst case: the square of any digits apn_to_fft can give strays no
// further from integers than the pattern's square at the same radix and length. (Below
// some 32 words the transforms' round-off is smaller than that of the measure's own
// multiplications, which depends on the values rather than their size; the property
// holds from where the transforms dominate, the lengths the driver measures.)
TEST(SelfTest, WorstCasePatternBoundsTheErrorOfOtherSquares) {
  std::mt19937_64 rng(kSeed + 11);
  const Kind kinds[] = {Kind::kRandom, Kind::kAllMax, Kind::kLeadSquareReachesRadix, Kind::kSparse};
  for (int32_t radix : kRadices) {
    for (int32_t N = 64; N <= (1 << 16); N *= 4) {
      Arr D(N);
      const double worst = fft_error_test(engine, N + 2, radix, N, D.view());
      for (Kind kind : kinds) {
        for (int32_t trial = 0; trial < 4; ++trial) {
          const Num x = make_num(N / 2 + 1, radix, kind, 1, 0, rng);
          Num xx = x;
          apn_to_fft(engine, N / 2 + 1, radix, N, 0, xx.rec(), D.view());
          fft_square(engine, N, D.view());
          const double e = 2.0 * fft_error_measure(engine, radix, N, D.view());
          EXPECT_LE(e, worst) << "radix " << radix << " N " << N << " " << kind_name(kind)
                              << " trial " << trial << " seed " << kSeed + 11;
        }
      }
    }
  }
}

// A convolution whose coefficients lie at known distances from integers: the measure
// returns the largest of them. The integer parts are large, small and negative, as
// balanced digits give them.
TEST(SelfTest, MeasureReturnsTheLargestFractionOfAConvolution) {
  struct Case {
    int32_t radix, N;
    std::vector<std::pair<int32_t, double>> offsets;  // element (of coefficient p - 1), distance
    double want;
  };
  const Case cases[] = {
      {10, 64, {}, 0.0},
      {10, 64, {{17, 0.25}}, 0.25},
      {10, 64, {{17, -0.25}}, 0.25},
      {10, 64, {{2, 0.125}, {40, -0.375}, {65, 0.0625}}, 0.375},
      {100, 16, {{17, 0.4375}}, 0.4375},
      {1000, 1024, {{3, -0.1}, {500, 0.3}}, 0.3},
      {10000, 8, {{5, -0.49}}, 0.49},
      {10000, 4096, {{4097, 0.2}, {1000, -0.2}}, 0.2},
  };
  std::mt19937_64 rng(kSeed + 12);
  for (const Case& c : cases) {
    const int32_t N = c.N;
    const double half_n = N / 2;
    const int64_t r2 = int64_t{c.radix} * c.radix;
    // Up to 30 R^2, or the largest coefficient a product of this length can have.
    std::uniform_int_distribution<int64_t> coef(-r2, std::min<int64_t>(N / 2 + 16, 30) * r2);
    Arr D(N);
    D.view().header->lead = 9;  // the lead of a square with leading word 3
    for (int32_t p = 2; p <= N; ++p) D.el(p) = static_cast<double>(coef(rng)) * half_n;
    D.el(1) =
        static_cast<double>(9 + coef(rng)) * half_n;  // leading coefficient plus the wrapped one
    // Coefficient N, element N + 1 once the measure has separated it, wraps onto element 1.
    for (const auto& [p, f] : c.offsets) D.el(p == N + 1 ? 1 : p) += f * half_n;
    D.set(FftState::kConvolution, N);
    // The coefficients' scaling by 2/N rounds at their size, some 30 R^2 2^-52 < 1e-6 at
    // radix 10000.
    EXPECT_NEAR(fft_error_measure(engine, c.radix, N, D.view()), c.want, 1e-6)
        << "radix " << c.radix << " N " << N << " seed " << kSeed + 12;
  }
}

// The measure takes its distances in the vector pass of the product check, cut into parts
// for the workers: it gives, bit for bit, the largest distance of a coefficient from the
// integer the chain's step rounds it to, taken one coefficient at a time from the top
// (one_chain_distance), on
// lengths below the lanes and above them, at mixed lengths, on coefficients whose
// carries run long (every coefficient R^2 - 1, whose carry out of each word is R - 1),
// and with a carry from the top that R - 1 passes on through several lanes until random
// coefficients absorb it within a lane.
TEST(SelfTest, MeasureIsTheLargestDistanceOfTheChainsRoundingBitForBit) {
  std::mt19937_64 rng(kSeed + 13);
  for (int32_t N : {1024, 2048, 4096, 3 << 12, 5 << 13, 1 << 16}) {
    for (int32_t radix : {10, 10000}) {
      for (int pattern = 0; pattern < kMeasurePatterns; ++pattern) {
        Arr D(N);
        lay_measure_pattern(D, radix, N, pattern, rng);
        D.set(FftState::kConvolution, N);
        const double want = one_chain_distance(radix, N, D.digits());
        const double got = fft_error_measure(engine, radix, N, D.view());
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << "N " << N << " radix " << radix << " pattern " << pattern << ": " << got
            << " against " << want;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Preconditions

// Arguments outside the operations' contracts stop a debug build at the call instead of
// writing outside the arrays or producing a wrong product later. Release builds compile
// the checks out, and the test is skipped there.
TEST(Preconditions, DebugBuildsStopOnArgumentsOutsideTheContract) {
#if defined(NDEBUG)
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Arr D(16), E(16);
  Num x = from_words({1, 2, 3, 4}, 1, 0);
  Num out = from_words({0, 0, 0, 0}, 0, 0);
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"fft_square, N = 18, odd factor 9", [&] { fft_square(engine, 18, D.view()); }},
      {"fft_multiply, N below 2", [&] { fft_multiply(engine, 1, D.view(), E.view()); }},
      {"fft_square_kept, N = 0", [&] { fft_square_kept(engine, 0, D.view()); }},
      {"fft_multiply_add_kept, N = 6",
       [&] { fft_multiply_add_kept(engine, 6, D.view(), E.view(), D.view()); }},
      {"apn_to_fft, radix 16", [&] { apn_to_fft(engine, 4, 16, 8, 0, x.rec(), D.view()); }},
      {"apn_to_fft, start word before the number",
       [&] { apn_to_fft(engine, 4, 10, 8, -1, x.rec(), D.view()); }},
      {"apn_to_fft, working length 0", [&] { apn_to_fft(engine, 0, 10, 8, 0, x.rec(), D.view()); }},
      {"fft_to_apn, radix 1",
       [&] {
         ApNumber r = out.rec();
         fft_to_apn(engine, 4, 1, 8, D.view(), r);
       }},
      {"apn_square, N = 3",
       [&] {
         ApNumber r = out.rec();
         apn_square(engine, 4, 10, x.rec(), r, 3, D.view());
       }},
      {"fft_error_test, radix 7", [&] { fft_error_test(engine, 10, 7, 8, D.view()); }},
      {"fft_error_measure, N = 10", [&] { fft_error_measure(engine, 10, 10, D.view()); }},
  };
  for (const Case& c : cases) EXPECT_DEATH(c.call(), "precondition failed") << c.what;
#endif
}

}  // namespace
}  // namespace agmpi::test
