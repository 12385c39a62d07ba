// The radix rule held against real products: wherever radix_for_error, fed the
// self-test's own result at transform length N, lets a radix R through, the margin it
// accepted for R must cover the round-off that real convolutions at (N, R) carry.
//
// The round-off is measured without fft_to_apn: the array is filled by apn_to_fft (or
// with the self-test's pattern), its balanced digits are read back as integers, the
// square or product is transformed, and every scaled coefficient of the transform
// region is set against the exact cyclic convolution of those integers, which a
// number-theoretic transform gives. The measured distance is the transforms' round-off
// and, at the lengths m 2^k whose scale 2/N is no power of two, the one rounding of the
// scaling, which fft_to_apn's own chain step carries too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/fftmul_oracle.h"
#include "support/ntt_oracle.h"

namespace agmpi::radix_test {

// Residue of a signed integer of magnitude below p/2, and back.
inline uint64_t to_residue(int64_t v) {
  return v >= 0 ? static_cast<uint64_t>(v) : test::kNttP - static_cast<uint64_t>(-v);
}
inline int64_t from_residue(uint64_t r) {
  return r > test::kNttP / 2 ? -static_cast<int64_t>(test::kNttP - r) : static_cast<int64_t>(r);
}

// The number-theoretic transform, of the power of two at or above 2N, of an integer
// sequence of length N (index 0 first) that holds at most N/2 + 1 non-zero terms at the
// front, so that every coefficient of a product of two such sequences lies far below
// p/2 and the linear product fits without wrapping.
inline std::vector<uint64_t> exact_spectrum(const std::vector<int64_t>& a) {
  size_t size = 1;
  while (size < 2 * a.size()) size *= 2;
  std::vector<uint64_t> x(size, 0);
  for (size_t k = 0; k < a.size(); ++k) x[k] = to_residue(a[k]);
  test::ntt(x, false);
  return x;
}

// The exact cyclic convolution of length N of the two sequences with these spectra.
inline std::vector<int64_t> exact_cyclic(const std::vector<uint64_t>& x,
                                         const std::vector<uint64_t>& y, int32_t N) {
  std::vector<uint64_t> z(x.size());
  for (size_t k = 0; k < x.size(); ++k) z[k] = test::ntt_mul(x[k], y[k]);
  test::ntt(z, true);
  const uint64_t inv_size = test::ntt_pow(z.size() % test::kNttP, test::kNttP - 2);
  std::vector<int64_t> c(static_cast<size_t>(N), 0);
  for (size_t k = 0; k < z.size(); ++k) c[k % N] += from_residue(test::ntt_mul(z[k], inv_size));
  return c;
}

// The transform region of an array, elements 1 .. N, as the integers it holds.
inline std::vector<int64_t> region(const test::Arr& a, int32_t N) {
  std::vector<int64_t> v(static_cast<size_t>(N));
  for (int32_t k = 0; k < N; ++k) v[k] = static_cast<int64_t>(a.digit(1 + k));
  return v;
}

// Largest distance of a scaled coefficient of the convolution in c from the exact one.
inline double largest_distance(const test::Arr& c, int32_t N, const std::vector<int64_t>& exact) {
  const double scale = 2.0 / N;
  double worst = 0.0;
  for (int32_t k = 0; k < N; ++k) {
    worst = std::max(worst, std::fabs(c.el(1 + k) * scale - static_cast<double>(exact[k])));
  }
  return worst;
}

// Operands, as word patterns of a number or (kSelfTestPattern) straight in the array.
enum class Operand {
  kRandom,           // random words from a fixed seed
  kAllRadixMinus1,   // every word radix - 1
  kLargestBalanced,  // every word radix/2 - 1: the largest balanced digits of one sign
  kSelfTestPattern   // the self-test's pattern: R - 1, R, then R/2 to the end of the head
};

inline const char* operand_name(Operand o) {
  switch (o) {
    case Operand::kRandom:
      return "random";
    case Operand::kAllRadixMinus1:
      return "all radix-1";
    case Operand::kLargestBalanced:
      return "all radix/2-1";
    case Operand::kSelfTestPattern:
      return "self-test pattern";
  }
  return "?";
}

// Fills a with the digits state of the operand at (N, R); n = N + 2 words.
inline void fill(const Engine& engine, Operand o, int32_t N, int32_t radix, uint64_t seed,
                 test::Arr& a) {
  const int32_t n = N + 2;
  if (o == Operand::kSelfTestPattern) {
    const int32_t m = N / 2 + 1;
    double* d = a.data();
    std::fill(d, d + N, 0.0);
    d[0] = radix - 1;
    d[1] = radix;
    for (int32_t p = 2; p < m; ++p) d[p] = radix / 2;
    int64_t sum = 0;
    for (int32_t p = 0; p < N; ++p) sum += static_cast<int64_t>(d[p]);
    fft_array_set_digits(a.view(), N, N, 0.0, radix - 1, static_cast<uint64_t>(sum));
    return;
  }
  test::Num x;
  x.sign = 1;
  x.words.assign(static_cast<size_t>(n), 0);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int32_t> word(0, radix - 1);
  for (int32_t i = 0; i < n; ++i) {
    switch (o) {
      case Operand::kRandom:
        x.words[i] = static_cast<int16_t>(word(rng));
        break;
      case Operand::kAllRadixMinus1:
        x.words[i] = static_cast<int16_t>(radix - 1);
        break;
      default:
        x.words[i] = static_cast<int16_t>(radix / 2 - 1);
        break;
    }
  }
  if (x.words[0] == 0) x.words[0] = 1;
  const ApNumber rec = x.rec();
  apn_to_fft(engine, n, radix, N, 0, rec, a.view());
}

// The margin the rule accepted for radix R on its way to the radix it chose: each
// tenfold radix below the chosen one carries a hundredth of the margin.
inline double margin_at(const RadixChoice& choice, int32_t radix) {
  const double steps = choice.radix / radix;
  return choice.error_margin / (steps * steps);
}

struct Measured {
  double distance;   // the largest over every square and product at (N, R)
  std::string what;  // the one that gave it
};

// The round-off of squares of every operand and of products of each with a random
// operand of another seed, at (N, R).
inline Measured measure(const Engine& engine, int32_t N, int32_t radix, uint64_t seed) {
  const Operand operands[] = {Operand::kRandom, Operand::kAllRadixMinus1, Operand::kLargestBalanced,
                              Operand::kSelfTestPattern};
  Measured worst{0.0, ""};
  const auto keep = [&](double d, const std::string& what) {
    if (d >= worst.distance) worst = {d, what};
  };
  test::Arr a(N), b(N);
  fill(engine, Operand::kRandom, N, radix, seed + 1, b);
  const std::vector<uint64_t> random = exact_spectrum(region(b, N));
  for (Operand o : operands) {
    fill(engine, o, N, radix, seed, a);
    const std::vector<uint64_t> digits = exact_spectrum(region(a, N));
    fft_square(engine, N, a.view());
    keep(largest_distance(a, N, exact_cyclic(digits, digits, N)),
         std::string("square of ") + operand_name(o));

    fill(engine, o, N, radix, seed, a);
    fill(engine, Operand::kRandom, N, radix, seed + 1, b);
    fft_multiply(engine, N, a.view(), b.view());
    keep(largest_distance(b, N, exact_cyclic(digits, random, N)),
         std::string(operand_name(o)) + " x random");
  }
  return worst;
}

// For every transform length 2^lo .. 2^hi, with the lengths m 2^k between them when
// `mixed` says so, and every radix that the rule allows there, the margin covers the
// measured round-off, and that round-off is below the half unit at which rounding to
// the nearest integer would go wrong. Returns the largest share of the margin that a
// measurement took.
inline double check_rule_covers_products(const Engine& engine, int32_t lo, int32_t hi,
                                         bool mixed = true) {
  double largest_share = 0.0;
  std::vector<int32_t> lengths;
  for (int32_t log2 = lo; log2 <= hi; ++log2) {
    lengths.push_back(int32_t{1} << log2);
    if (!mixed || log2 >= hi || log2 < 2) continue;
    for (int32_t m : {3, 5, 7}) {
      const int64_t N = int64_t{m} << (log2 - 2);
      if (fftmul_length_supported(N)) lengths.push_back(static_cast<int32_t>(N));
    }
  }
  for (const int32_t N : lengths) {
    test::Arr arr(N);
    const RadixChoice choice = radix_for_error(N, fft_error_test(engine, N + 2, 10, N, arr.view()));
    for (int32_t radix = 10; radix <= choice.radix; radix *= 10) {
      const uint64_t seed = 1000 * static_cast<uint64_t>(N) + static_cast<uint64_t>(radix);
      const Measured m = measure(engine, N, radix, seed);
      const double margin = margin_at(choice, radix);
      const std::string at = "N " + std::to_string(N) + " radix " + std::to_string(radix) +
                             " seed " + std::to_string(seed) + ", " + m.what;
      EXPECT_LE(m.distance, margin)
          << at << ": round-off " << m.distance << " exceeds margin " << margin;
      EXPECT_LT(m.distance, 0.5) << at << ": a coefficient rounds to the wrong integer";
      largest_share = std::max(largest_share, m.distance / margin);
    }
  }
  return largest_share;
}

}  // namespace agmpi::radix_test
