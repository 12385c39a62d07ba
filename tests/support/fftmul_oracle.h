// Test-side numbers and the exact oracle for FFT products: schoolbook products of the
// heads in integers, carried and rounded to nearest at the last word the way fft_to_apn
// defines its result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"

namespace agmpi::test {

// A number with its own word storage of exactly n words (so that ASan sees overruns).
struct Num {
  int32_t sign = 0;
  int32_t exponent = 0;
  std::vector<int16_t> words;

  ApNumber rec() { return ApNumber{sign, exponent, words.data()}; }
  // Copies a result record back (words are shared, so only the header fields).
  void take(const ApNumber& r) {
    sign = r.sign;
    exponent = r.exponent;
  }
};

// An FftArray with storage for transform length N: the whole block, header included,
// so that copying an Arr copies the array's state too.
struct Arr {
  std::vector<double> block;
  int32_t capacity;  // the longest transform length the block holds
  explicit Arr(int32_t N)
      : block(static_cast<size_t>(fft_array_bytes(N)) / sizeof(double), 0.0), capacity(N) {
    fft_array_make(block.data());
  }
  FftArray view() { return fft_array_view(block.data()); }
  const FftHeader& head() const {
    return *fft_array_view(const_cast<double*>(block.data())).header;
  }
  double* data() { return view().data; }
  const double* data() const { return fft_array_view(const_cast<double*>(block.data())).data; }
  int32_t length() const { return capacity; }
  // Element e in the numbering of the conversions: 0 the exponent, 1 .. N the transform
  // region, N + 1 the lead.
  double& el(int32_t e) {
    if (e == 0) return view().header->exponent;
    return e == length() + 1 ? view().header->lead : data()[e - 1];
  }
  double el(int32_t e) const { return const_cast<Arr*>(this)->el(e); }
  // The array holds state at N, as an operation would have left it (for tests that lay
  // out a convolution by hand).
  void set(FftState state, int32_t N) { fft_array_set(view(), state, N); }
  // Element e of the digits state in the numbering of the conversions: 0 the exponent,
  // 1 .. N the transform region (past the header's count it stands for zeros, whatever
  // the array holds there), N + 1 the lead.
  double digit(int32_t e) const {
    const int32_t N = length();
    if (e == 0) return head().exponent;
    if (e == N + 1) return head().lead;
    const int32_t count = head().state == FftState::kDigits ? head().filled : N;
    return e > count ? 0.0 : data()[e - 1];
  }
  // Elements 0 .. N + 1 of the digits state.
  std::vector<double> digits() const {
    std::vector<double> d;
    for (int32_t e = 0; e <= length() + 1; ++e) d.push_back(digit(e));
    return d;
  }
  // The digit sum, as the integer it is.
  int64_t sum() const { return static_cast<int64_t>(head().sum); }
};

enum class Kind { kRandom, kAllMax, kLeadSquareReachesRadix, kLeadJustBelow, kSparse };

inline const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kRandom:
      return "random";
    case Kind::kAllMax:
      return "all radix-1";
    case Kind::kLeadSquareReachesRadix:
      return "lead^2 >= radix";
    case Kind::kLeadJustBelow:
      return "lead^2 < radix";
    case Kind::kSparse:
      return "sparse";
  }
  return "?";
}

// Smallest w with w * w >= radix.
inline int32_t lead_reaching(int32_t radix) {
  int32_t w = 1;
  while (w * w < radix) ++w;
  return w;
}

inline Num make_num(int32_t n, int32_t radix, Kind kind, int32_t sign, int32_t exponent,
                    std::mt19937_64& rng) {
  Num x;
  x.sign = sign;
  x.exponent = exponent;
  x.words.assign(static_cast<size_t>(n), 0);
  std::uniform_int_distribution<int32_t> word(0, radix - 1);
  std::uniform_int_distribution<int32_t> lead(1, radix - 1);
  for (int32_t i = 0; i < n; ++i) {
    switch (kind) {
      case Kind::kRandom:
        x.words[i] = static_cast<int16_t>(i == 0 ? lead(rng) : word(rng));
        break;
      case Kind::kAllMax:
        x.words[i] = static_cast<int16_t>(radix - 1);
        break;
      case Kind::kLeadSquareReachesRadix:
        x.words[i] =
            static_cast<int16_t>(i == 0 ? lead_reaching(radix) : radix - 1 - word(rng) / 8);
        break;
      case Kind::kLeadJustBelow:
        // 3.2 x 3.2 style: the leading coefficient stays below R but carries push it over.
        x.words[i] =
            static_cast<int16_t>(i == 0 ? lead_reaching(radix) - 1 : radix - 1 - word(rng) / 8);
        break;
      case Kind::kSparse:
        x.words[i] = static_cast<int16_t>(i == 0 ? 1 : (word(rng) % 7 == 0 ? word(rng) : 0));
        break;
    }
  }
  if (sign == 0) {
    std::fill(x.words.begin(), x.words.end(), 0);
    x.exponent = 0;
  }
  return x;
}

// Base-R integer, least significant digit first.
using Digits = std::vector<int64_t>;

inline void normalize(Digits& d, int32_t radix) {
  int64_t carry = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const int64_t v = d[i] + carry;
    d[i] = v % radix;
    carry = v / radix;
  }
  while (carry > 0) {
    d.push_back(carry % radix);
    carry /= radix;
  }
  while (d.size() > 1 && d.back() == 0) d.pop_back();
}

// Exact coefficients of the linear convolution of two word strings (most significant
// first), returned least significant first.
inline Digits schoolbook(const int16_t* x, int32_t mx, const int16_t* y, int32_t my) {
  const int32_t K = mx + my - 1;
  Digits c(static_cast<size_t>(K), 0);
  for (int32_t i = 0; i < mx; ++i)
    for (int32_t j = 0; j < my; ++j) c[K - 1 - (i + j)] += int64_t{x[i]} * y[j];
  return c;
}

struct Expect {
  int32_t sign = 0;
  int32_t exponent = 0;
  std::vector<int16_t> words;
  // When the dropped part lies within the transforms' round-off of half a unit, the
  // result rounded the other way is just as near; it is accepted too.
  std::vector<Expect> also;
};

// The result fft_to_apn defines for the exact product Z (coefficients c, least
// significant first, K of them) of two heads with leading words wx, wy and exponent sum
// e: L = min(n, N + 1 + h) words from the weight of word 0, R^(e + h), rounded half up
// at the last; if the rounded value needs one word more, that word goes in front and the
// last word is dropped when L = n.
// Words of Z (digits, least significant first) from the weight of word 0 on, the d
// lowest digits dropped and one unit added at the last word when up.
inline Expect expect_words(int32_t n, int32_t radix, int32_t L, const Digits& Z, int32_t d, bool up,
                           int32_t sign, int32_t exponent) {
  Digits z;
  if (d > 0) {
    z.assign(Z.begin() + d, Z.end());
    if (up) z[0] += 1;
    normalize(z, radix);
  } else {
    z.assign(static_cast<size_t>(-d), 0);
    z.insert(z.end(), Z.begin(), Z.end());
  }
  Expect out;
  out.words.assign(static_cast<size_t>(n), 0);
  const int32_t len = static_cast<int32_t>(z.size());
  int32_t keep = len;
  if (len > L) {  // the leading value overflowed: one word more in front
    exponent += 1;
    keep = std::min(n, L + 1);
  }
  for (int32_t i = 0; i < keep; ++i) out.words[i] = static_cast<int16_t>(z[len - 1 - i]);
  out.sign = sign;
  out.exponent = exponent;
  return out;
}

// The result fft_to_apn defines for the exact product Z (coefficients c, least
// significant first, K of them) of two heads with leading coefficient lead and exponent
// sum e: L = min(n, N + 1 + h) words from the weight of word 0, R^(e + h), rounded to
// nearest at the last; if the rounded value needs one word more, that word goes in front
// and the last word is dropped when L = n.
inline Expect expect_from_coefficients(int32_t n, int32_t radix, int32_t N, Digits c, int64_t lead,
                                       int32_t sign, int32_t e) {
  if (sign == 0 || lead == 0) {
    Expect zero;
    zero.words.assign(static_cast<size_t>(n), 0);
    return zero;
  }
  const int32_t K = static_cast<int32_t>(c.size());
  const int32_t h = lead >= radix ? 1 : 0;
  const int32_t L = std::min(n, N + 1 + h);
  normalize(c, radix);
  const int32_t d = h - L + K;  // digits of Z below the last word
  long double frac = 0;         // the dropped part in units of the last word
  long double unit = 1;
  for (int32_t i = d - 1; i >= 0 && i >= d - 6; --i) frac += c[i] * (unit /= radix);
  Expect out = expect_words(n, radix, L, c, d, frac >= 0.5L, sign, e + h);
  if (d > 0 && std::fabs(static_cast<double>(frac - 0.5L)) < 1e-9)
    out.also.push_back(expect_words(n, radix, L, c, d, frac < 0.5L, sign, e + h));
  return out;
}

// head(x) x head(y) at transform length N, as fft_to_apn defines its result.
inline Expect exact_product(int32_t n, int32_t radix, int32_t N, const Num& x, const Num& y) {
  const int32_t mx = std::min(N / 2 + 1, n);
  const int32_t my = std::min(N / 2 + 1, n);
  const Digits c = schoolbook(x.words.data(), mx, y.words.data(), my);
  return expect_from_coefficients(n, radix, N, c, int64_t{x.words[0]} * y.words[0], x.sign * y.sign,
                                  x.exponent + y.exponent);
}

inline std::string show(const int32_t sign, const int32_t exponent, const int16_t* w, int32_t n) {
  std::ostringstream s;
  s << "sign " << sign << " exp " << exponent << " words";
  const int32_t shown = std::min(n, 12);
  for (int32_t i = 0; i < shown; ++i) s << ' ' << w[i];
  if (shown < n) s << " ...";
  return s.str();
}

// Empty when out matches, else where it differs.
inline std::string compare_one(const Expect& want, const ApNumber& got, int32_t n) {
  std::ostringstream s;
  if (want.sign != got.sign || want.exponent != got.exponent) {
    s << "want " << show(want.sign, want.exponent, want.words.data(), n) << "\n got "
      << show(got.sign, got.exponent, got.words, n);
    return s.str();
  }
  for (int32_t i = 0; i < n; ++i) {
    if (want.words[i] != got.words[i]) {
      s << "word " << i << ": want " << want.words[i] << " got " << got.words[i] << "\n want "
        << show(want.sign, want.exponent, want.words.data(), n) << "\n got "
        << show(got.sign, got.exponent, got.words, n);
      return s.str();
    }
  }
  return "";
}

inline std::string compare(const Expect& want, const ApNumber& got, int32_t n) {
  const std::string d = compare_one(want, got, n);
  for (const Expect& a : want.also)
    if (compare_one(a, got, n).empty()) return "";
  return d;
}

}  // namespace agmpi::test
