// Stand-in transform (plain radix-2, twiddles from sincos per group) so that the layers
// above can be built and tested while the real engine is written. Replaced by the
// engine's own sources.
#include <cmath>
#include <utility>

#include "fft/fft.h"

namespace agmpi {

void fft_complex(int32_t n, int32_t sign, double* data) {
  const int32_t N = n / 2;
  for (int32_t i = 1, j = 0; i < N; ++i) {
    int32_t bit = N >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
  const double dir = sign < 0 ? -1.0 : 1.0;
  for (int32_t len = 2; len <= N; len *= 2) {
    for (int32_t k = 0; k < len / 2; ++k) {
      const double ang = dir * 2.0 * M_PI * k / len;
      const double wr = std::cos(ang), wi = std::sin(ang);
      for (int32_t i = 0; i < N; i += len) {
        double* a = data + 2 * (i + k);
        double* b = data + 2 * (i + k + len / 2);
        const double tr = b[0] * wr - b[1] * wi, ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

}  // namespace agmpi
