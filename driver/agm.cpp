// Pi by the Gauss-Legendre AGM over the nine buffers of the run.
//
// With a_0 = 1, b_0 = 1/sqrt(2), t_0 = 1/4, a_(j+1) = (a_j + b_j)/2,
// b_(j+1) = sqrt(a_j b_j) and t_(j+1) = t_j - 2^j (a_j - a_(j+1))^2, pi is the limit
// of (a_j + b_j)^2 / (4 t_j). The loop carries the squares instead of the terms:
// num_a = P a_j^2, num_b = P b_j^2 and num_t = 2 t_j with P = scale = 2^j, so that each
// iteration needs one full-length product and one square root and no square of a
// difference. The set-up starts two steps in, from 1/sqrt(8): with
// s = sqrt(1 + 3/sqrt(8)) it is num_a = 3/8 + 3/sqrt(8) + s, num_b = 2s and
// num_t = s - 5/8 - 1/sqrt(8), which are 4 a_2^2, 4 b_2^2 and 2 t_2.
//
// The loop stops once the difference term lies more than a quarter of the working
// length below 1; the final quotient (h S - 1.5 q) / ((h T - q) P), with S the sum of
// the squares, h its head, T = num_t and q the square of half the difference term, is
// then about as accurate as one more iteration would be.
//
// Accuracy of the last words. The text shows n - 1 words, one word of the working
// length being kept back as a guard, but the guard does not make the shown words
// exact. Every operation rounds or truncates at the last word and the Newton results
// are good to a fraction of it (up to about 1/8 unit of the last shown word). The
// larger part comes from the scale: the difference term num_d = (num_a + num_b)/2 -
// sqrt(num_a num_b) is formed by cancellation between numbers of size P a^2, so its
// absolute error is about P times the square root's, and num_t takes it unscaled; the
// final quotient leaves about 3 P times that in the result. Keeping the terms unscaled
// would not help, as t needs P times the difference either way, and a longer working
// length would need longer transforms. So the last words of the text can be wrong:
// at radix 10000 by thousands of units of the last word from nfft = 2^15 on (11909 at
// 2^16). The run writes only the decimals that the bound 2 P + 16 proves (proven.cpp).
#include "driver/agm.h"

#include <cinttypes>

#include "driver/sizes.h"
#include "newton/newton.h"
#include "run/check.h"

namespace agmpi {

namespace {

// scale doubles every iteration and precision roughly doubles with it; an AGM that
// has not settled by this scale is not converging.
constexpr int32_t kLargestScale = int32_t{1} << 30;

// Whether a product of the run has failed its check: its result, and everything computed
// from it, cannot be trusted.
bool product_failed(const MulEngine& engine) {
  return engine.watch != nullptr && engine.watch->failed;
}

PiStatus newton_status(int32_t result) {
  if (result == kNewtonStalled) return PiStatus::kNotConverged;
  return result < 0 ? PiStatus::kNegativeRoot : PiStatus::kOk;
}

}  // namespace

const char* pi_status_message(PiStatus status) {
  switch (status) {
    case PiStatus::kOk:
      return "no failure";
    case PiStatus::kNotConverged:
      return "a Newton iteration or the AGM did not converge";
    case PiStatus::kNegativeRoot:
      return "a square root of a negative number was asked for";
    case PiStatus::kZeroDenominator:
      return "the denominator of the final quotient is zero";
    case PiStatus::kTextBufferTooSmall:
      return "the text buffer cannot hold the result";
    case PiStatus::kUnproven:
      return "the error bound does not clear the decimals asked for";
    case PiStatus::kProductCheckFailed:
      return "a product failed its check";
  }
  return "unknown failure";
}

PiStatus compute_pi(const MulEngine& engine, int32_t nfft, int32_t radix, int32_t digits_per_word,
                    const RunBuffers& buffers, int64_t setup_start_ms, double& total_time,
                    int32_t& final_scale, FILE* out) {
  AGMPI_CHECK(run_length_allowed(nfft));
  AGMPI_CHECK(apn_radix_supported(radix) && digits_per_word >= 1 && digits_per_word <= 4);
  const int32_t n = nfft + 2;
  const int64_t text_room = static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(double));
  if (apn_text_size(n - 1, digits_per_word) > text_room) return PiStatus::kTextBufferTooSmall;

  ApNumber& num_a = *buffers.num_a;
  ApNumber& num_b = *buffers.num_b;
  ApNumber& num_t = *buffers.num_t;
  ApNumber& num_d = *buffers.num_d;
  ApNumber& num_w1 = *buffers.num_w1;
  ApNumber& num_w2 = *buffers.num_w2;
  const FftArray arr_w1 = buffers.arr_w1;
  const FftArray arr_w2 = buffers.arr_w2;
  const FftArray arr_w3 = buffers.arr_w3;

  // 1/sqrt(8) into num_t.
  if (apn_inv_sqrt_small(engine, n, radix, 8, num_t, num_w1, num_w2, nfft, arr_w1, arr_w2) != 0) {
    return PiStatus::kNotConverged;
  }

  // Set-up: the state two Gauss-Legendre steps in, scaled by 4.
  apn_mul_small(engine, n, radix, num_t, 3, num_d);
  apn_from_text(n, digits_per_word, "1", num_a);
  apn_add(engine, n, radix, num_a, num_d, num_a);
  PiStatus status =
      newton_status(apn_sqrt(engine, n, radix, num_a, num_b, num_w1, num_w2, nfft, arr_w1, arr_w2));
  if (status != PiStatus::kOk) return status;
  apn_from_text(n, digits_per_word, "0.625", num_d);
  apn_sub(engine, n, radix, num_b, num_d, num_d);
  apn_add(engine, n, radix, num_b, num_b, num_b);
  apn_sub(engine, n, radix, num_d, num_t, num_t);
  apn_add(engine, n, radix, num_a, num_d, num_a);
  if (product_failed(engine)) return PiStatus::kProductCheckFailed;
  std::fprintf(out, "AGM iteration\n");
  total_time += seconds_between(setup_start_ms, clock_ms());

  int32_t scale = 4;
  int64_t l = 0;
  do {
    const int64_t start_ms = clock_ms();
    if (scale >= kLargestScale) return PiStatus::kNotConverged;
    scale *= 2;
    apn_add(engine, n, radix, num_a, num_b, num_d);
    apn_halve(engine, n, radix, num_d, num_d);
    apn_multiply_full(engine, n, radix, num_a, num_b, num_a, num_w1, nfft, arr_w1, arr_w2, arr_w3);
    status = newton_status(
        apn_sqrt(engine, n, radix, num_a, num_b, num_w1, num_w2, nfft, arr_w1, arr_w2));
    if (status != PiStatus::kOk) return status;
    if (product_failed(engine)) return PiStatus::kProductCheckFailed;
    apn_sub(engine, n, radix, num_d, num_b, num_d);
    apn_add(engine, n, radix, num_b, num_b, num_b);
    apn_sub(engine, n, radix, num_t, num_d, num_t);
    apn_add(engine, n, radix, num_d, num_b, num_a);
    l = num_d.sign != 0 ? -static_cast<int64_t>(num_d.exponent) : n;
    const double dt = seconds_between(start_ms, clock_ms());
    total_time += dt;
    std::fprintf(out, "precision= %" PRId64 ": %0.2f sec\n", digits_per_word * 4 * l, dt);
  } while (n >= 4 * l);

  // The final quotient. arr_w1 keeps the spectrum of head(num_a) from the first head
  // product to the second, so the reciprocal in between works in arr_w2 and arr_w3.
  const int64_t final_start_ms = clock_ms();
  apn_halve(engine, n, radix, num_d, num_d);
  apn_square(engine, n, radix, num_d, num_d, nfft, arr_w1);
  apn_add(engine, n, radix, num_a, num_b, num_a);
  apn_multiply_head_keep(engine, n, radix, num_a, num_t, num_t, num_w1, nfft, arr_w1, arr_w2);
  apn_sub(engine, n, radix, num_t, num_d, num_t);
  const int32_t inverse =
      apn_inverse(engine, n, radix, num_t, num_b, num_w1, num_w2, nfft, arr_w2, arr_w3);
  if (inverse == kNewtonStalled) return PiStatus::kNotConverged;
  if (inverse < 0) return PiStatus::kZeroDenominator;
  apn_multiply_head_kept(engine, n, radix, arr_w1, num_a, num_a, num_w1, nfft, arr_w2);
  apn_sub(engine, n, radix, num_a, num_d, num_a);
  apn_halve(engine, n, radix, num_d, num_d);
  apn_sub(engine, n, radix, num_a, num_d, num_a);
  apn_multiply_full(engine, n, radix, num_a, num_b, num_a, num_w1, nfft, arr_w1, arr_w2, arr_w3);
  if (product_failed(engine)) return PiStatus::kProductCheckFailed;
  apn_div_small(engine, n, radix, num_a, scale, num_a);
  apn_to_text(engine, n - 1, digits_per_word, num_a, reinterpret_cast<char*>(arr_w1.data));
  total_time += seconds_between(final_start_ms, clock_ms());
  final_scale = scale;
  return PiStatus::kOk;
}

}  // namespace agmpi
