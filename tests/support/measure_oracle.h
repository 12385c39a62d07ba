// The oracle of the round-off measure and the coefficients its tests lay out: each
// coefficient's distance from the chain's integer, one at a time from the top, over
// convolutions whose carries run long, stay zero, or ripple down from the top through
// many words.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fftmul/fftmul_internal.h"
#include "support/fftmul_oracle.h"

namespace agmpi::test {

// The largest distance over a convolution laid out as fft_error_measure reads it
// (elements 1 .. N, the lead in N + 1) of each coefficient c s from the integer the
// chain rounds it to, one coefficient at a time from the top.
inline double one_chain_distance(int32_t radix, int32_t N, std::vector<double> el) {
  const MulChainScale k = fftmul_chain_scale(radix, N);
  el[N + 1] = el[1] - std::fabs(el[N + 1] * N * 0.5);
  double max = 0.0;
  for (int32_t p = N + 1; p >= 2; --p) {
    max = std::max(max, std::fabs(el[p] * k.scale - fftmul_chain_nearest(k, el[p])));
  }
  return max;
}

// The patterns of coefficients the measure's tests lay out.
constexpr int kMeasurePatterns = 4;

// Lays pattern 0 to 3 into D's coefficients 1 .. N, scaled as a convolution of length N
// at radix, with lead 9: random coefficients; every one R^2 - 1, whose carry out of each
// word is R - 1; zeros; and a carry from the top that R - 1 passes on down to N / 3,
// where random coefficients absorb it.
inline void lay_measure_pattern(Arr& D, int32_t radix, int32_t N, int pattern,
                                std::mt19937_64& rng) {
  const int64_t r2 = int64_t{radix} * radix;
  std::uniform_int_distribution<int64_t> coef(-r2, 30 * r2);
  std::uniform_real_distribution<double> off(-0.3, 0.3);
  const auto random = [&] { return static_cast<double>(coef(rng)) + off(rng); };
  D.view().header->lead = 9;
  for (int32_t p = 1; p <= N; ++p) {
    const auto ripple = [&] {
      return p == N       ? static_cast<double>(3 * r2 + radix - 1)
             : p >= N / 3 ? radix - 1 + off(rng) * 0.1
                          : random();
    };
    const double c = pattern == 0   ? random()
                     : pattern == 1 ? static_cast<double>(r2 - 1) + off(rng) * 0.1
                     : pattern == 2 ? 0.0
                                    : ripple();
    D.el(p) = c * (N / 2);
  }
}

}  // namespace agmpi::test
