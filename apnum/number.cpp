// The number record's elementary operations: zero, one, rounding and the comparison of
// magnitudes that addition and subtraction use to order their operands.
#include <cstdint>

#include "apnum/apnum.h"

namespace agmpi {

namespace {

// Words that apn_mag_compare tests side by side.
constexpr int32_t kCompareBlock = 64;

// The index of the first word where x and y differ, n if they agree in all n.
int32_t first_difference(int32_t n, const int16_t* x, const int16_t* y) {
  int32_t i = 0;
  // Whole blocks first: two blocks agree when the OR of their words' XORs is 0. Numbers
  // near each other agree in long runs (the residual of a square root step).
  for (; i + kCompareBlock <= n; i += kCompareBlock) {
    int16_t differs = 0;
    for (int32_t k = 0; k < kCompareBlock; ++k) {
      differs = static_cast<int16_t>(differs | (x[i + k] ^ y[i + k]));
    }
    if (differs != 0) break;
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

}  // namespace

void apn_zero(int32_t n, int32_t /*radix*/, ApNumber& x) {
  x.sign = 0;
  x.exponent = 0;
  for (int32_t i = 0; i < n; ++i) x.words[i] = 0;
}

void apn_one(int32_t n, int32_t radix, ApNumber& x) {
  apn_zero(n, radix, x);
  x.sign = 1;
  if (n >= 1) x.words[0] = 1;
}

void apn_round(int32_t n, int32_t radix, int32_t k, ApNumber& x) {
  if (k >= n) return;
  // Callers keep at least one word; a count below that rounds to a whole unit of
  // words[0]'s next power instead of indexing before the words.
  if (k < 0) k = 0;
  for (int32_t i = k + 1; i < n; ++i) x.words[i] = 0;
  const int32_t dropped = x.words[k];
  x.words[k] = 0;
  if (2 * dropped < radix) {
    // Only a rounding to no words at all can leave nothing behind.
    if (k == 0) apn_zero(n, radix, x);
    return;
  }
  for (int32_t i = k - 1; i >= 0; --i) {
    if (x.words[i] + 1 < radix) {
      x.words[i] = static_cast<int16_t>(x.words[i] + 1);
      return;
    }
    x.words[i] = 0;
  }
  // Every kept word was radix - 1: the number became a power of the radix.
  x.words[0] = 1;
  x.exponent += 1;
}

int32_t apn_mag_compare(int32_t n, const ApNumber& a, const ApNumber& b) {
  // In 64 bits: the difference of two far-apart exponents does not fit 32.
  const int64_t d = int64_t{a.exponent} - b.exponent;
  if (d != 0) return d > 0 ? 1 : -1;
  const int32_t i = first_difference(n, a.words, b.words);
  if (i == n) return 0;
  return a.words[i] > b.words[i] ? 1 : -1;
}

}  // namespace agmpi
