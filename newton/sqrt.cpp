// Square root by a coupled Newton iteration, and the inverse square root of a small
// integer.
//
// apn_sqrt carries Y ~ sqrt(X) and Z ~ 1/sqrt(X). Each step first improves Z as an
// inverse of Y (Z <- 2Z - Y Z^2, at half the length, since Z only has to be as good as
// the correction it scales) and then corrects Y <- Y + Z (X - Y^2) / 2. The error of Y
// squares in each step, so the words that are right double with the step size. The
// spectrum of Y made for Y Z^2 also gives Y^2, and the spectrum of Z made for the
// correction is squared again by the next step when its transform length fits.

#include "fftmul/fftmul_kept.h"
#include "newton/newton.h"
#include "newton/newton_internal.h"
#include "newton/schedule.h"
#include "simd/check.h"

namespace agmpi {

int32_t apn_sqrt(const Engine& engine, int32_t n, int32_t radix, const ApNumber& X, ApNumber& Y,
                 ApNumber& Z, ApNumber& T, int32_t L, FftArray FA, FftArray FB) {
  AGMPI_CHECK(check_radix(radix));
  AGMPI_CHECK(n >= 1 && L >= 2);
  if (X.sign < 0) return -1;
  if (X.sign == 0) {
    apn_zero(n, radix, Y);
    return 0;
  }
  const int32_t e0 = start_precision(radix, L);
  apn_sqrt_seed(newton_min(e0 + 2, n), radix, X, Y, Z);
  int32_t kept_size = 0;
  const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
    return apn_sqrt_step(engine, m, radix, X, Y, Z, T, e, FA, FB, kept_size);
  });
  return done ? 0 : kNewtonStalled;
}

int32_t apn_sqrt_step(const Engine& engine, int32_t m, int32_t radix, const ApNumber& X,
                      ApNumber& Y, ApNumber& Z, ApNumber& T, int32_t e, FftArray FA, FftArray FB,
                      int32_t& kept_size) {
  AGMPI_CHECK(check_radix(radix));
  AGMPI_CHECK(fftmul_length_supported(e));
  // The schedule runs a step at m = min(e + 2, n): longer than e + 2 words, Y^2 would
  // need more than one transform.
  AGMPI_CHECK(m >= 1 && m <= e + 2);
  const int32_t h = e / 2 + 1;
  const int32_t f = newton_max(e / 2, 2);
  const int32_t m2 = newton_half_length(m, h);

  // Z <- Z (2 - Y Z), with Z at f/2 + 1 words and Y at h words.
  apn_round(m2, radix, f / 2 + 1, Z);
  if (f == kept_size) {
    // FA still holds the spectrum of this very Z from the end of the previous step.
    apn_square_kept(engine, m2, radix, FA, T, f);
  } else {
    apn_square(engine, m2, radix, Z, T, f, FA);
  }
  kept_size = 0;
  apn_round(m, radix, h, Y);
  apn_multiply(engine, m2, radix, Y, T, T, e, FA, FB);
  apn_sub(engine, m2, radix, Z, T, T);
  apn_add(engine, m2, radix, Z, T, Z);

  // Residual X - Y^2 from the spectrum of Y that the product above left in FA.
  apn_square_kept(engine, m, radix, FA, T, e);
  apn_sub(engine, m, radix, X, T, T);
  int32_t g = e + 1;
  if (T.sign != 0) {
    g = X.exponent - T.exponent;
    if (X.words[0] > T.words[0]) ++g;
  }

  // Y <- Y + Z (X - Y^2) / 2; the spectrum of Z stays in FA for the next step.
  apn_round(m2, radix, h, Z);
  apn_multiply(engine, m2, radix, Z, T, T, e, FA, FB);
  kept_size = e;
  apn_halve(engine, m2, radix, T, T);
  newton_clear_words(m2, m, T);
  apn_add(engine, m, radix, Y, T, Y);
  return g;
}

int32_t apn_inv_sqrt_small(const Engine& engine, int32_t n, int32_t radix, int32_t k, ApNumber& Y,
                           ApNumber& T, ApNumber& U, int32_t L, FftArray FA, FftArray FB) {
  AGMPI_CHECK(check_radix(radix));
  AGMPI_CHECK(n >= 1 && L >= 2);
  AGMPI_CHECK(k >= 1);
  const int32_t e0 = start_precision(radix, L);
  apn_inv_sqrt_seed(newton_min(e0 + 2, n), radix, k, Y);
  const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
    return apn_inv_sqrt_small_step(engine, m, radix, k, Y, T, U, e, FA, FB);
  });
  return done ? 0 : kNewtonStalled;
}

int32_t apn_inv_sqrt_small_step(const Engine& engine, int32_t m, int32_t radix, int32_t k,
                                ApNumber& Y, ApNumber& T, ApNumber& U, int32_t e, FftArray FA,
                                FftArray FB) {
  AGMPI_CHECK(check_radix(radix));
  AGMPI_CHECK(fftmul_length_supported(e));
  AGMPI_CHECK(m >= 1 && m <= e + 2 && k >= 1);
  const int32_t h = e / 2 + 1;
  const int32_t m2 = newton_half_length(m, h);

  apn_round(m, radix, h, Y);
  apn_square_keep(engine, m, radix, Y, T, e, FA, FB);
  apn_mul_small(engine, m, radix, T, k, T);
  apn_one(m, radix, U);
  apn_sub(engine, m, radix, U, T, U);
  const int32_t g = U.sign == 0 ? e + 1 : -U.exponent;

  // Y <- Y + Y (1 - k Y^2) / 2, the product from the spectrum of Y kept above. A zero
  // residual converts from past its end, which gives an all-zero array and product.
  apn_multiply_tail_kept(engine, m2, radix, FA, 0, U, U, e, FB);
  apn_halve(engine, m2, radix, U, U);
  newton_clear_words(m2, m, U);
  apn_add(engine, m, radix, Y, U, Y);
  return g;
}

}  // namespace agmpi
