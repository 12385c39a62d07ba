// Double-precision seeds for the Newton iterations and the first step size.
//
// A seed is only as good as a double, about 52 bits; start_precision picks the first
// step size e0 so that e0 words of the radix hold at least that much, so the
// multiple-precision steps start where the double leaves off instead of at size 2.

#include <cmath>

#include "newton/newton.h"
#include "run/check.h"

namespace agmpi {

double words_to_double(int32_t count, int32_t radix, const int16_t* words) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 0);
  // Horner from the last word, multiplying by 1/radix so that the sum of the
  // leading words is formed the same way whatever their count.
  const double r = 1.0 / radix;
  double s = 0.0;
  for (int32_t i = count - 1; i >= 0; --i) s = s * r + words[i];
  return s;
}

void words_from_double(int32_t count, int32_t radix, int16_t* words, double x) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 0);
  for (int32_t i = 0; i < count; ++i) {
    int32_t d = static_cast<int32_t>(x);
    // A value that rounded up to radix saturates just below it instead of writing an
    // out-of-range word.
    if (d >= radix) {
      x = radix;
      d = radix - 1;
    }
    words[i] = static_cast<int16_t>(d);
    x = (x - d) * radix;
  }
}

void apn_inv_sqrt_seed(int32_t count, int32_t radix, int32_t k, ApNumber& Y) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 1 && k >= 1);
  Y.sign = 1;
  double x = std::sqrt(1.0 / k);
  int32_t E = 0;
  while (x < 1.0) {
    x *= radix;
    --E;
  }
  Y.exponent = E;
  words_from_double(count, radix, Y.words, x);
}

void apn_sqrt_seed(int32_t count, int32_t radix, const ApNumber& X, ApNumber& Y, ApNumber& Z) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 1 && X.sign > 0);
  Y.sign = 1;
  Z.sign = 1;
  int32_t E = X.exponent;
  double v = words_to_double(count, radix, X.words);
  // An even exponent halves exactly; the odd one is moved into the mantissa.
  if (E & 1) {
    v *= radix;
    --E;
  }
  double s = std::sqrt(v);
  E /= 2;
  if (s < 1.0) {
    s *= radix;
    --E;
  }
  Y.exponent = E;
  words_from_double(count, radix, Y.words, s);

  double t = 1.0 / s;
  int32_t E2 = -E;
  while (t < 1.0) {
    t *= radix;
    --E2;
  }
  Z.exponent = E2;
  words_from_double(count, radix, Z.words, t);
}

void apn_inverse_seed(int32_t count, int32_t radix, const ApNumber& X, ApNumber& Y) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 1 && X.sign != 0);
  Y.sign = X.sign;
  double t = 1.0 / words_to_double(count, radix, X.words);
  int32_t E = -X.exponent;
  while (t < 1.0) {
    t *= radix;
    --E;
  }
  Y.exponent = E;
  words_from_double(count, radix, Y.words, t);
}

int32_t start_precision(int32_t radix, int32_t L) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(L >= 2);
  constexpr double kDoubleUlp = 2.220446049250313e-16;  // 2^-52
  double x = static_cast<double>(radix) * radix;
  int32_t e0 = 2;
  if (x * kDoubleUlp >= 1.0) return e0;
  while (e0 < L) {
    x *= x;
    e0 *= 2;
    if (x * kDoubleUlp >= 1.0) return e0;
  }
  return e0;
}

}  // namespace agmpi
