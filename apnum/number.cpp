// The number record's elementary operations: zero, one, rounding and the comparison of
// magnitudes that addition and subtraction use to order their operands.
#include <cstdint>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"

namespace agmpi {

void apn_zero(int32_t n, int32_t radix, ApNumber& x) {
  AGMPI_CHECK(apn_radix_supported(radix));
  static_cast<void>(radix);
  x.sign = 0;
  x.exponent = 0;
  for (int32_t i = 0; i < n; ++i) x.words[i] = 0;
}

void apn_one(int32_t n, int32_t radix, ApNumber& x) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  apn_zero(n, radix, x);
  x.sign = 1;
  if (n >= 1) x.words[0] = 1;
}

void apn_round(int32_t n, int32_t radix, int32_t k, ApNumber& x) {
  AGMPI_CHECK(apn_radix_supported(radix));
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

int32_t apn_mag_compare(const Engine& engine, int32_t n, const ApNumber& a, const ApNumber& b) {
  AGMPI_CHECK(n >= 1);
  AGMPI_CHECK(a.sign != 0 && b.sign != 0);
  // In 64 bits: the difference of two far-apart exponents does not fit 32.
  const int64_t d = int64_t{a.exponent} - b.exponent;
  if (d != 0) return d > 0 ? 1 : -1;
  const int32_t i = apn_first_difference_shared(engine, n, a.words, b.words);
  if (i == n) return 0;
  return a.words[i] > b.words[i] ? 1 : -1;
}

}  // namespace agmpi
