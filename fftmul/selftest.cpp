// Round-off self-test: the square of the largest digits apn_to_fft can produce, all of
// one sign, measured for its distance from integers by the very chain step that
// fft_to_apn cuts coefficients into words with, so that the step's own roundings are
// part of the measure.
#include <algorithm>
#include <cmath>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "simd/check.h"

namespace agmpi {

double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(check_radix(radix));
  AGMPI_CHECK(n >= 1);
  double* el = D.el;
  const int32_t m = std::min(N / 2 + 1, n);
  el[N + 1] = static_cast<double>(radix - 1);
  std::fill(el + std::max(m, 0) + 1, el + N + 1, 0.0);
  for (int32_t p = 3; p <= m; ++p) el[p] = static_cast<double>((radix + 1) / 2);
  el[2] = static_cast<double>(radix);
  el[1] = static_cast<double>(radix - 1);
  el[0] = 0.0;
  int64_t sum = 0;
  for (int32_t p = 1; p <= N; ++p) sum += static_cast<int64_t>(el[p]);
  fftmul_set_sum(el, N, static_cast<uint64_t>(sum));
  fftmul_set_zero_mark(el, N, N);
  fft_square(engine, N, D);
  return 2.0 * fft_error_measure(engine, radix, N, D);
}

double fft_error_measure(const Engine& /*engine*/, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(check_radix(radix));
  double* el = D.el;
  const MulChainScale k = fftmul_chain_scale(radix, N);
  el[N + 1] = el[1] - std::fabs(el[N + 1] * N * 0.5);
  double max = 0.0;
  MulCarry st{0, 0};
  // Coefficient 0 (element 1) is exact by construction and is not measured. The carries
  // are integers, so the distance depends only on each coefficient's fraction.
  for (int32_t p = N + 1; p >= 2; --p) {
    const double w = fftmul_chain_step_fraction(k, el[p], st);
    const double dev = (w - 0.5) - static_cast<int32_t>(w);
    max = dev > max ? dev : std::max(max, -dev);
  }
  return max;
}

}  // namespace agmpi
