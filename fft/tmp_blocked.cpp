// TEMPORARY local stand-in (not to be committed).
#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/fft.h"
#include "simd/check.h"
namespace agmpi {
// Splits the M = n / 2 complex points as m times P: an m-point DFT down each column, a twiddle,
// then a P-point transform of each row. Row s ends up with the frequencies k where k mod m = s, so
// the output is not in natural order.
void fft_forward_blocked(const Engine& engine, int32_t n, double* x) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  const int32_t M = n / 2, P = M / m;
  const long double pi = 3.141592653589793238462643383279502884L;
  if (m > 1) {
    for (int32_t n1 = 0; n1 < P; ++n1) {
      // The column is copied out first because its outputs overwrite the same m slots; m must not
      // exceed 7. With M = 12 and m = 3, column 1 holds points 1, 5 and 9.
      double re[7], im[7];
      for (int r = 0; r < m; ++r) {
        re[r] = x[2 * (n1 + P * r)];
        im[r] = x[2 * (n1 + P * r) + 1];
      }
      for (int s = 0; s < m; ++s) {
        long double ar = 0, ai = 0;
        for (int r = 0; r < m; ++r) {
          // The factor has period m in r * s, so the reduction keeps the angle below one turn: for
          // m = 5, r = 3, s = 4 it uses 2 instead of 12.
          const long double a = 2 * pi * ((r * s) % m) / m;
          ar += re[r] * std::cos(a) - im[r] * std::sin(a);
          ai += re[r] * std::sin(a) + im[r] * std::cos(a);
        }
        const long double b = 2 * pi * (static_cast<long double>(n1) * s) / M;
        const long double c = std::cos(b), sn = std::sin(b);
        x[2 * (n1 + P * s)] = static_cast<double>(ar * c - ai * sn);
        x[2 * (n1 + P * s) + 1] = static_cast<double>(ar * sn + ai * c);
      }
    }
  }
  for (int s = 0; s < m; ++s) fft_complex(engine, 2 * P, 1, x + 2 * P * s);
}
// Undoes the forward steps in reverse order with conjugate factors, taking the row order the
// forward transform leaves. The m-point pass does not divide by m.
void fft_backward_blocked(const Engine& engine, int32_t n, double* x) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  const int32_t M = n / 2, P = M / m;
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int s = 0; s < m; ++s) fft_complex(engine, 2 * P, -1, x + 2 * P * s);
  if (m == 1) return;
  for (int32_t n1 = 0; n1 < P; ++n1) {
    long double re[7], im[7];
    for (int s = 0; s < m; ++s) {
      // The twiddle must come off before the m-point sum, since it differs from row to row.
      const long double b = -2 * pi * (static_cast<long double>(n1) * s) / M;
      const long double c = std::cos(b), sn = std::sin(b);
      const long double ar = x[2 * (n1 + P * s)], ai = x[2 * (n1 + P * s) + 1];
      re[s] = ar * c - ai * sn;
      im[s] = ar * sn + ai * c;
    }
    for (int r = 0; r < m; ++r) {
      long double ar = 0, ai = 0;
      for (int s = 0; s < m; ++s) {
        const long double a = -2 * pi * ((r * s) % m) / m;
        ar += re[s] * std::cos(a) - im[s] * std::sin(a);
        ai += re[s] * std::sin(a) + im[s] * std::cos(a);
      }
      x[2 * (n1 + P * r)] = static_cast<double>(ar);
      x[2 * (n1 + P * r) + 1] = static_cast<double>(ar * 0 + ai);
    }
  }
}
}  // namespace agmpi
