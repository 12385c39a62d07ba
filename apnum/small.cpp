// Multiplication and division by a signed 32-bit integer, and halving.
//
// The word loops of the product and the quotient run in doubles. With |m| < 2^31 and a
// radix of at most 10^4 every intermediate value is below 2^46, so it is held exactly;
// each partial value g carries an added half, which keeps it at least half a unit away
// from every multiple of the divisor, so trunc(g x 1/radix) or trunc(g x 1/m) is the
// exact integer quotient despite the rounding of the reciprocal, and the remainder
// g - quotient x divisor (exact) truncates to the exact integer remainder.
//
// A product by m <= radix needs no serial carry of up to m: each word's product is
// split into its two words first, side by side, and what remains is a sum of words
// with carries of 0 or 1. On long numbers the products and halves are shared among the
// engine's workers (shared_words.cpp).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"

namespace agmpi {
namespace {

int32_t words_of(int64_t value, int64_t radix) {
  int32_t count = 0;
  for (; value > 0; value /= radix) ++count;
  return count;
}

double magnitude(int32_t m) {
  return std::fabs(static_cast<double>(m));
}

}  // namespace

void apn_mul_small_words(const Engine& engine, int32_t n, int32_t a_exponent,
                         const int16_t* a_words, int32_t& r_exponent, int16_t* r_words,
                         double radix, double m) {
  AGMPI_CHECK(apn_radix_supported(static_cast<long long>(radix)) && m >= 0.0);
  const double q = apn_product_words_shared(engine, n, a_words, r_words, radix, m);
  // The carry out of words[0] is below m, so it fits 64 bits and its words come out
  // exactly with integer division.
  const int64_t base = static_cast<int64_t>(radix);
  int64_t carry = static_cast<int64_t>(q);
  const int32_t j = words_of(carry, base);
  r_exponent = a_exponent + j;
  if (j == 0) return;
  // A carry longer than the working length (m above radix^n) keeps only its first n
  // words; dropping the rest by truncation keeps its leading word non-zero, where a
  // rounded division could grow the carry by a word that has no place.
  int32_t kept = j;
  for (; kept > n; --kept) carry /= base;
  if (kept < n) {
    // Toward the end: the last kept words of the product are lost.
    std::memmove(r_words + kept, r_words, sizeof(int16_t) * static_cast<size_t>(n - kept));
  }
  for (int32_t i = kept - 1; i >= 0; --i) {
    r_words[i] = static_cast<int16_t>(carry % base);
    carry /= base;
  }
}

DivHead apn_div_small_head(int32_t n, int32_t a_exponent, const int16_t* a_words,
                           int32_t& r_exponent, int16_t* r_words, double radix, double m) {
  AGMPI_CHECK(apn_radix_supported(static_cast<long long>(radix)) && m >= 1.0);
  // A zero dividend would bring down zeros without end.
  AGMPI_CHECK(n >= 1 && a_words[0] != 0);
  const double R = 1.0 / m;
  // Bring words down until the partial dividend reaches m; past the n-th word the
  // dividend goes on with zeros. a_words[0] >= 1 and m < 2^31 bound the count.
  double rho = 0.0;
  int32_t i = 0;
  do {
    rho *= radix;
    ++i;
    if (i <= n) rho += a_words[i - 1];
  } while (rho < m - 0.5);
  // rho < m x radix, so the first quotient word is 1 .. radix - 1 (normal form). It is
  // written only after a_words[0 .. i-1] were read, and every later r_words[k] after
  // the a_words[s + k] (s >= 0) it needs.
  const double t = rho + 0.5;
  const double q = std::trunc(t * R);
  r_words[0] = static_cast<int16_t>(q);
  r_exponent = a_exponent - (i - 1);
  return {i - 1 < n - 1 ? i - 1 : n - 1, std::trunc(t - q * m)};
}

double apn_div_small_body(const int16_t* w, int32_t words, int16_t* r, int32_t count, double rho,
                          double radix, double m) {
  // The partial dividends stay below m x radix < 2^45, and t R is off from t/m by less
  // than the half that t carries beyond an integer, so every quotient word is exact and
  // rho is the exact remainder of the words brought down so far.
  const double R = 1.0 / m;
  for (int32_t j = 0; j < count; ++j) {
    double t = rho * radix + 0.5;
    if (j < words) t += w[j];
    const double q = std::trunc(t * R);
    r[j] = static_cast<int16_t>(q);
    rho = std::trunc(t - q * m);
  }
  return rho;
}

void apn_div_small_words(int32_t n, int32_t a_exponent, const int16_t* a_words, int32_t& r_exponent,
                         int16_t* r_words, double radix, double m) {
  const DivHead head = apn_div_small_head(n, a_exponent, a_words, r_exponent, r_words, radix, m);
  apn_div_small_body(a_words + head.s + 1, n - head.s - 1, r_words + 1, n - 1, head.rho, radix, m);
  // The final remainder is dropped: the quotient is truncated to n words.
}

void apn_mul_small(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, int32_t m,
                   ApNumber& r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  const int32_t sign = m > 0 ? a.sign : m < 0 ? -a.sign : 0;
  apn_mul_small_words(engine, n, a.exponent, a.words, r.exponent, r.words, radix, magnitude(m));
  r.sign = sign;
  if (sign == 0) r.exponent = 0;
}

int32_t apn_div_small(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, int32_t m,
                      ApNumber& r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  if (m == 0) return -1;
  const int32_t sign = m > 0 ? a.sign : -a.sign;
  if (sign == 0 || n < 1) {
    apn_zero(n, radix, r);
    return 0;
  }
  apn_div_small_words_shared(engine, n, a.exponent, a.words, r.exponent, r.words, radix,
                             magnitude(m));
  r.sign = sign;
  return 0;
}

void apn_halve(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, ApNumber& r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  if (n < 1) return;
  // A leading word of 1 halves to 0: the result then starts one word further down and
  // gains a word at the end, so nothing is lost. Otherwise the last half unit is dropped.
  const int32_t f = a.words[0] == 1 ? 1 : 0;
  r.sign = a.sign;
  r.exponent = a.exponent - f;
  const int16_t* w = a.words + f;
  // Since radix is even, the remainder that a word receives is the parity of the word
  // before it: every word halves on its own. The first word receives f, the parity of
  // the leading 1 it follows when f = 1.
  const int16_t last =
      apn_halve_words_shared(engine, n - f, radix, static_cast<int16_t>(f), w, r.words);
  if (f == 1) r.words[n - 1] = static_cast<int16_t>((last & 1) * (radix / 2));
}

}  // namespace agmpi
