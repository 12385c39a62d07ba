// Round-off self-test: the square of the largest digits apn_to_fft can produce, all of
// one sign, measured for its distance from the integers that fft_to_apn's chain rounds
// its coefficients to.
#include <algorithm>
#include <cmath>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "run/check.h"

namespace agmpi {

double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  double* c = D.data;
  const int32_t m = std::min(N / 2 + 1, n);
  const double half = static_cast<double>((radix + 1) / 2);
  // The digits c[0] = R - 1, c[1] = R, c[2 .. m - 1] = (R + 1) / 2 and zeros up to N,
  // written by the workers: the probe is fresh memory, and its first touch, where the
  // system maps each page, is then not one thread's work.
  const int32_t parts = fftmul_parts(engine, N);
  engine_for(engine, parts, [&](int32_t p) {
    const int32_t lo = split_start(N, parts, p), hi = split_start(N, parts, p + 1);
    const auto fill = [&](int32_t a, int32_t b, double v) {
      a = std::max(a, lo);
      b = std::min(b, hi);
      if (a < b) std::fill(c + a, c + b, v);
    };
    fill(0, 1, static_cast<double>(radix - 1));
    fill(1, 2, static_cast<double>(radix));
    fill(2, m, half);
    fill(std::max(m, 2), N, 0.0);
  });
  const int64_t sum =
      int64_t{radix - 1} + radix + int64_t{std::max(m - 2, 0)} * int64_t{(radix + 1) / 2};
  fft_array_set_digits(D, N, N, 0.0, static_cast<double>(radix - 1), static_cast<uint64_t>(sum));
  fft_square(engine, N, D);
  return 2.0 * fft_error_measure(engine, radix, N, D);
}

double fft_error_measure(const Engine& engine, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fft_array_is(D, FftState::kConvolution, N));
  // c[0 .. N - 1] the coefficients 0 .. N - 1, c[N] the one wrapped onto coefficient 0.
  double* c = D.data;
  const MulChainScale k = fftmul_chain_scale(radix, N);
  c[N] = c[0] - std::fabs(D.header->lead * N * 0.5);
  fft_array_set(D, FftState::kNone, N);
  // Coefficient 0 is exact by construction and is not measured. The chain rounds c s to
  // the nearest integer and splits integers exactly, so the distance of c s from that
  // integer, which the product check takes, is all the chain can get wrong; the check's
  // pass measures it over c[1 .. N]. A coefficient out of range (a NaN among them) is
  // a transform that failed: the measure says so with its largest value.
  MulCheck chk{0.0, false, 0};
  fftmul_check_coefficients_parts(engine, k, c + 1, N, chk, fftmul_parts(engine, N));
  return chk.out_of_range ? 1.0 : chk.distance;
}

}  // namespace agmpi
