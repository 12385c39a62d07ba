// Round-off self-test: the square of the largest digits apn_to_fft can produce, all of
// one sign, measured for its distance from integers with the same multiplications that
// fft_to_apn uses to cut coefficients into words.
#include <algorithm>
#include <cmath>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"

namespace agmpi {

double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D) {
  double* el = D.el;
  const int32_t m = std::min(N / 2 + 1, n);
  el[N + 1] = static_cast<double>(radix - 1);
  std::fill(el + std::max(m, 0) + 1, el + N + 1, 0.0);
  for (int32_t p = 3; p <= m; ++p) el[p] = static_cast<double>((radix + 1) / 2);
  el[2] = static_cast<double>(radix);
  el[1] = static_cast<double>(radix - 1);
  el[0] = 0.0;
  fft_square(engine, N, D);
  return 2.0 * fft_error_measure(engine, radix, N, D);
}

double fft_error_measure(const Engine& /*engine*/, int32_t radix, int32_t N, FftArray D) {
  double* el = D.el;
  const FftChainScale k = fft_chain_scale(radix, N);
  el[N + 1] = el[1] - std::fabs(el[N + 1] * N * 0.5);
  double max = 0.0;
  int32_t v = 0;
  int32_t t = 0;
  // Coefficient 0 (element 1) is exact by construction and is not measured.
  for (int32_t p = N + 1; p >= 2; --p) {
    const double x = v + 0.5 + el[p] * k.scale;
    const double y = x * k.inv_r2;
    const int32_t g = static_cast<int32_t>(y) - 1;
    const double z = (y - g) * k.radix;
    const int32_t b = static_cast<int32_t>(z);
    v = t + b;
    t = g;
    const double w = (z - b) * k.radix;  // the word plus the fraction fft_to_apn drops
    const double dev = (w - 0.5) - static_cast<int32_t>(w);
    max = dev > max ? dev : std::max(max, -dev);
  }
  return max;
}

}  // namespace agmpi
