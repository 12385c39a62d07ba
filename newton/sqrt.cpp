// Square root by a coupled Newton iteration, and the inverse square root of a small
// integer.
//
// apn_sqrt carries Y ~ sqrt(X) and Z ~ 1/sqrt(X). Each step first improves Z as an
// inverse of Y (Z <- 2Z - Y Z^2, at half the length, since Z only has to be as good as
// the correction it scales) and then corrects Y <- Y + Z (X - Y^2) / 2. The error of Y
// squares in each step, so the words that are right double with the step size. The
// spectrum of Y made for Y Z^2 also gives Y^2, and the spectrum of Z made for the
// correction is squared again by the next step when its transform length fits.
//
// The products take heads of h = e/2 + 1 words of their operands (k = e/4 + 1 words
// of Z for Z^2). Relative to the number, a head holds a word less when its first word
// is small than when it is near the radix: Y = 1.00... rounded to h words moves by up
// to half of radix^-(h-1) of itself, as much as the error that a step leaves in a Y
// whose words are right up to word h - 1. Z's step squares Z's error but adds the error
// of the Y it inverts, and Y's step squares the sum of Y's error and its rounding; so
// where the first word of Y or of Z is small, neither error ever falls much below a
// unit of the last word that is right, and from step to step they drift up, Z's by
// squares. Each step therefore puts back, to second order, what the heads leave out:
// the word of Z and of Z^2 past their heads, the words of the residual past its head,
// Y's rounding, and the correction that Y receives after Z is made (so that Z inverts
// the corrected Y). Each is a few words' worth, taken from the first words of the
// numbers as doubles and added into the last words of Z and of Y; with them a step
// goes on from the unrounded Y and Z of the step before, and both stay within about a
// unit of their last words whatever their first words, for a few operations on
// doubles a step.

#include <algorithm>
#include <cmath>

#include "fftmul/fftmul_kept.h"
#include "newton/newton.h"
#include "newton/newton_internal.h"
#include "newton/schedule.h"
#include "run/check.h"

namespace agmpi {

namespace {

// v x radix^p: a number's first words or a small correction, as a double and a power of
// the radix that a double's exponent could not hold.
struct Term {
  double v;
  int64_t p;
};

Term operator*(Term a, Term b) {
  return {a.v * b.v, a.p + b.p};
}

// The first words of x, as many as a double holds.
Term lead_of(int32_t count, int32_t radix, const ApNumber& x) {
  if (x.sign == 0) return {0.0, 0};
  return {x.sign * words_to_double(std::min(count, 4), radix, x.words), x.exponent};
}

// Word i of x as a term (zero from count on).
Term word_of(int32_t i, int32_t count, const ApNumber& x) {
  return i < count ? Term{static_cast<double>(x.words[i]), int64_t{x.exponent} - i} : Term{0.0, 0};
}

// a in units of radix^unit. Far below one unit it is dropped; far above it comes back
// infinite, which newton_add_units refuses.
double in_units(Term a, int64_t unit, int32_t radix) {
  const int64_t p = a.p - unit;
  if (a.v == 0.0 || p < -40) return 0.0;
  if (p > 40) return a.v > 0 ? HUGE_VAL : -HUGE_VAL;
  return a.v * std::pow(static_cast<double>(radix), static_cast<double>(p));
}

// The unit of the last of the len words of x.
int64_t last_unit(int32_t len, const ApNumber& x) {
  return int64_t{x.exponent} - (len - 1);
}

}  // namespace

int32_t apn_sqrt(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& X, ApNumber& Y,
                 ApNumber& Z, ApNumber& T, int32_t L, FftArray FA, FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && L >= 2);
  if (X.sign < 0) return -1;
  if (X.sign == 0) {
    apn_zero(n, radix, Y);
    return 0;
  }
  const int32_t e0 = start_precision(radix, L);
  apn_sqrt_seed(std::min(e0 + 2, n), radix, X, Y, Z);
  int32_t kept_size = 0;
  const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
    return apn_sqrt_step(engine, m, radix, X, Y, Z, T, e, FA, FB, kept_size);
  });
  return done ? 0 : kNewtonStalled;
}

int32_t apn_sqrt_step(const MulEngine& engine, int32_t m, int32_t radix, const ApNumber& X,
                      ApNumber& Y, ApNumber& Z, ApNumber& T, int32_t e, FftArray FA, FftArray FB,
                      int32_t& kept_size) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fftmul_length_supported(e));
  // The schedule runs a step at m = min(e + 2, n): longer than e + 2 words, Y^2 would
  // need more than one transform.
  AGMPI_CHECK(m >= 1 && m <= e + 2);
  const int32_t h = e / 2 + 1;
  const int32_t f = std::max(e / 2, 2);
  const int32_t m2 = newton_half_length(m, h);
  const int32_t k = f / 2 + 1;

  // Z <- Z (2 - Y Z), with Z cut to its head of k words and Y rounded to h words.
  // C is the word cut off Z, S the rounding of Y (rounded minus unrounded), as far as
  // word h tells them; the words below it matter less than a unit of the last word
  // here, because what C and S change is of second order.
  const Term C = word_of(k, m2, Z);
  newton_clear_words(k, m2, Z);
  const Term z = lead_of(k, radix, Z);
  if (f == kept_size) {
    // FA still holds the spectrum of this very head of Z from the end of the previous step.
    apn_square_kept(engine, m2, radix, FA, T, f);
  } else {
    apn_square(engine, m2, radix, Z, T, f, FA);
  }
  kept_size = 0;
  Term S = word_of(h, m, Y);
  S.v = 2 * S.v < radix ? -S.v : radix - S.v;
  apn_round(m, radix, h, Y);
  const Term y = lead_of(h, radix, Y);
  const Term inv_y = {1.0 / y.v, -y.p};
  const Term tau = word_of(h, m2, T);  // the word of Z^2 that the product's head leaves out
  apn_multiply(engine, m2, radix, Y, T, T, e, FA, FB);
  apn_sub(engine, m2, radix, Z, T, T);
  const Term w = lead_of(m2, radix, T);  // Z (1 - Y Z)
  apn_add(engine, m2, radix, Z, T, Z);
  // Z's words from m2 on stay zero: a later step that cuts Z past m2 reads its C there.
  newton_clear_words(m2, m, Z);

  // Residual X - Y^2 from the spectrum of Y that the product above left in FA.
  apn_square_kept(engine, m, radix, FA, T, e);
  apn_sub(engine, m, radix, X, T, T);
  int32_t g = e + 1;
  if (T.sign != 0) {
    g = X.exponent - T.exponent;
    if (X.words[0] > T.words[0]) ++g;
  }
  const Term r = lead_of(m, radix, T);
  // The words of the residual past the head that the correction's product takes.
  const int32_t hr = std::min(h, m2);
  const Term r_tail = hr < m
                          ? Term{T.sign * words_to_double(std::min(m - hr, 4), radix, T.words + hr),
                                 int64_t{T.exponent} - hr}
                          : Term{0.0, 0};
  const Term D = Term{0.5, 0} * z * r;  // Y's correction Z (X - Y^2) / 2

  // Newton's step from Z + C towards 1/(Y + D) is the Z made above (with the whole of
  // Z^2) plus 2 C (1 - Y Z) - Y C^2 - D Z^2, up to terms of third order. A correction
  // too large to be one (a Y or Z still far off, as from a seed cut short) is left out:
  // the schedule repeats such a step anyway.
  const int64_t z_unit = last_unit(m2, Z);
  newton_add_units(m2, radix, Z,
                   in_units(Term{2.0, 0} * C * w * Term{1.0 / z.v, -z.p}, z_unit, radix) -
                       in_units(y * C * C, z_unit, radix) - in_units(y * tau, z_unit, radix) -
                       in_units(D * z * z, z_unit, radix));

  // Y <- Y + Z (X - Y^2) / 2 from the heads of Z and of the residual; the spectrum of
  // Z's head stays in FA for the next step.
  const Term C2 = word_of(h, m2, Z);  // the word of Z past that head
  apn_multiply(engine, m2, radix, Z, T, T, e, FA, FB);
  kept_size = e;
  apn_halve(engine, m2, radix, T, T);
  newton_clear_words(m2, m, T);
  apn_add(engine, m, radix, Y, T, Y);
  // What the heads left out, (C2 (X - Y^2) + Z tail) / 2, and the step from the
  // unrounded Y - S instead of Y: Y - S + Z (X - (Y - S)^2) / 2 is the Y above less
  // S (D + S/2) / Y, since Z Y = 1 - D / Y.
  const int64_t y_unit = last_unit(m, Y);
  newton_add_units(m, radix, Y,
                   in_units(Term{0.5, 0} * C2 * r, y_unit, radix) +
                       in_units(Term{0.5, 0} * z * r_tail, y_unit, radix) -
                       in_units(S * inv_y * D, y_unit, radix) -
                       in_units(Term{0.5, 0} * S * S * inv_y, y_unit, radix));
  return g;
}

bool newton_add_units(int32_t len, int32_t radix, ApNumber& x, double q) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(len >= 1 && x.sign > 0);
  const double half_word0 =
      0.5 * std::pow(static_cast<double>(radix), static_cast<double>(len - 1));
  if (!(std::fabs(q) < std::fmin(half_word0, 0x1p52))) return false;
  int64_t c = std::llround(q);
  for (int32_t i = len - 1; i >= 0 && c != 0; --i) {
    const int64_t v = x.words[i] + c;
    c = v / radix;
    if (v - c * radix < 0) --c;
    x.words[i] = static_cast<int16_t>(v - c * radix);
  }
  // |q| is below half a unit of the first word, so nothing is borrowed past it, and a
  // first word that falls to zero leaves at least radix/2 in the next.
  if (c > 0) {
    for (int32_t i = len - 1; i > 0; --i) x.words[i] = x.words[i - 1];
    x.words[0] = static_cast<int16_t>(c);
    ++x.exponent;
  } else if (x.words[0] == 0) {
    for (int32_t i = 0; i + 1 < len; ++i) x.words[i] = x.words[i + 1];
    x.words[len - 1] = 0;
    --x.exponent;
  }
  return true;
}

int32_t apn_inv_sqrt_small(const MulEngine& engine, int32_t n, int32_t radix, int32_t k,
                           ApNumber& Y, ApNumber& T, ApNumber& U, int32_t L, FftArray FA,
                           FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && L >= 2);
  AGMPI_CHECK(k >= 1);
  const int32_t e0 = start_precision(radix, L);
  apn_inv_sqrt_seed(std::min(e0 + 2, n), radix, k, Y);
  const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
    return apn_inv_sqrt_small_step(engine, m, radix, k, Y, T, U, e, FA, FB);
  });
  return done ? 0 : kNewtonStalled;
}

int32_t apn_inv_sqrt_small_step(const MulEngine& engine, int32_t m, int32_t radix, int32_t k,
                                ApNumber& Y, ApNumber& T, ApNumber& U, int32_t e, FftArray FA,
                                FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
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
