// Reciprocal by Newton's iteration Y <- Y + Y (1 - X Y).
//
// X Y is needed to m = e + 2 words, but a transform of length e takes only e/2 + 1
// words of each operand. So X is split at word h = e/2 + 1 into its head and its tail,
// which both fit one transform, and the two products share the one spectrum of the
// rounded Y; the same spectrum then gives the correction Y (1 - X Y).

#include <algorithm>

#include "fftmul/fftmul_kept.h"
#include "newton/newton.h"
#include "newton/newton_internal.h"
#include "newton/schedule.h"
#include "run/check.h"

namespace agmpi {

int32_t apn_inverse(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& X,
                    ApNumber& Y, ApNumber& T, ApNumber& U, int32_t L, FftArray FA, FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && L >= 2);
  if (X.sign == 0) return -1;
  const int32_t e0 = start_precision(radix, L);
  apn_inverse_seed(std::min(e0 + 2, n), radix, X, Y);
  const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
    return apn_inverse_step(engine, m, radix, X, Y, T, U, e, FA, FB);
  });
  return done ? 0 : kNewtonStalled;
}

int32_t apn_inverse_step(const MulEngine& engine, int32_t m, int32_t radix, const ApNumber& X,
                         ApNumber& Y, ApNumber& T, ApNumber& U, int32_t e, FftArray FA,
                         FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fftmul_length_supported(e));
  // X splits into a head and a tail of e/2 + 1 words each only up to m = e + 2.
  AGMPI_CHECK(m >= 1 && m <= e + 2);
  const int32_t h = e / 2 + 1;
  const int32_t m2 = newton_half_length(m, h);

  // U = 1 - Y head(X) - Y tail(X, h), the residual of the rounded Y.
  apn_round(m, radix, h, Y);
  apn_multiply(engine, m, radix, Y, X, T, e, FA, FB);
  apn_one(m, radix, U);
  apn_sub(engine, m, radix, U, T, U);
  apn_multiply_tail_kept(engine, m, radix, FA, h, X, T, e, FB);
  apn_sub(engine, m2, radix, U, T, U);
  const int32_t g = U.sign == 0 ? e + 1 : -U.exponent;

  // Y <- Y + Y U, from the same spectrum of Y.
  apn_multiply_tail_kept(engine, m2, radix, FA, 0, U, U, e, FB);
  newton_clear_words(m2, m, U);
  apn_add(engine, m, radix, Y, U, Y);
  return g;
}

void apn_multiply_tail_kept(const MulEngine& engine, int32_t m, int32_t radix, FftArray FA,
                            int32_t s, const ApNumber& X, ApNumber& T, int32_t e, FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fftmul_length_supported(e));
  AGMPI_CHECK(m >= 1 && s >= 0);
  // An empty tail (i = m) converts to an all-zero array, whose product comes back as
  // zero.
  const int32_t i = newton_first_nonzero(s, m, X);
  apn_to_fft(engine, m, radix, e, i, X, FB);
  fft_multiply_kept(engine, e, FA, FB);
  fft_to_apn(engine, m, radix, e, FB, T);
}

}  // namespace agmpi
