// The rest of the self-test's square for the round-off harness: the fused pass of
// fftmul/kernels.cpp (split, square, merge) over any arithmetic T with its twiddles from
// the production generator (fftmul/fftmul_internal.h) or correctly rounded, and the
// measure of the result, the production one (the carry chain's step) or an exact one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fftmul/fftmul_internal.h"
#include "tools/roundoff/replica_twiddles.h"

namespace agmpi::roundoff {

// Where the transform leaves complex bin k at N = m 2^k (fftmul/kernels.cpp, Order): the
// m blocks of N/(2m) values hold the bins s + m k2 of block s at k2.
struct BinOrder {
  int32_t m, block;
  int64_t at(int64_t k) const { return m == 1 ? k : (k % m) * block + k / m; }
};

template <class T>
inline Cx<T> square(Cx<T> a) {
  return {a.re * a.re - a.im * a.im, a.re * 2.0 * a.im};
}

// The twiddle pairs (wr, wi) of the pass at the offsets j = N/2 - 2 - 2i, i = 0 .. N/4 - 2:
// wr = 0.5 - 0.5 sin(pi j/N), wi = 0.5 cos(pi j/N).
//   kMulGenerator   the production generator (fftmul_internal.h), walk after walk;
//   kMulExact       long double values;
//   kMulCandidate   a generator of the same recurrence with blocks of block pairs whose
//                   starts come from accurate_turn (the angle in integers, pi in two
//                   doubles), for weighing a change of the production one.
enum PassTw { kMulGenerator, kMulExact, kMulCandidate };

inline std::vector<CxL> pass_twiddles(int32_t N, PassTw kind, int32_t block = 128) {
  std::vector<CxL> w(static_cast<size_t>(std::max(N / 4 - 1, 0)));
  if (kind == kMulGenerator) {
    int32_t m = N;
    while (m % 2 == 0) m /= 2;
    const MulTwiddleSeed seed = fftmul_twiddle_seed(N, m);
    for (int32_t r = 0; r < m; ++r) {
      for (int32_t b = 0; b < fftmul_twiddle_blocks(N, m, r); ++b) {
        const int32_t first = fftmul_twiddle_block_first(N, m, r, b);
        MulTwiddle<double> t = fftmul_twiddle_block_start(seed, N, m, r, b);
        for (int32_t k = 0; k < fftmul_twiddle_block_pairs(N, m, r, b); ++k) {
          const int32_t j = first + fftmul_walk_step(m) * k;
          w[static_cast<size_t>((N / 2 - 2 - j) / 2)] = {t.wr, t.wi};
          fftmul_twiddle_advance(seed.k, t);
        }
      }
    }
    return w;
  }
  if (kind == kMulExact) {
    for (size_t i = 0; i < w.size(); ++i) {
      const CxL e = exact_turn(N / 2 - 2 - 2 * static_cast<int64_t>(i), 2 * int64_t{N});
      w[i] = {0.5L - 0.5L * e.im, 0.5L * e.re};
    }
    return w;
  }
  // The candidate: K and the start pairs from accurate values, the recurrence as the
  // production one.
  const int64_t turns = 2 * int64_t{N};  // offset j has the angle 2 pi j/turns
  const double k = 2.0 * accurate_turn(2, turns).im;
  const auto pair = [&](int64_t j) {
    const Cx<double> e = accurate_turn(j, turns);
    return Cx<double>{0.5 - 0.5 * e.im, 0.5 * e.re};
  };
  for (size_t i = 0; i < w.size(); i += static_cast<size_t>(block)) {
    const int64_t j0 = N / 2 - 2 * static_cast<int64_t>(i);
    const Cx<double> a = pair(j0 - 2), b = pair(j0);
    MulTwiddle<double> t = fftmul_twiddle_from(a.re, a.im, b.re, b.im);
    for (size_t q = i; q < std::min(w.size(), i + static_cast<size_t>(block)); ++q) {
      w[q] = {t.wr, t.wi};
      fftmul_twiddle_advance(k, t);
    }
  }
  return w;
}

// The pass of fft_square on the N/2 complex values at z, in place, with the twiddle
// pairs tw (pass_twiddles) rounded to T.
template <class T>
void square_pass(int32_t N, Cx<T>* z, const std::vector<CxL>& tw) {
  int32_t m = N;
  while (m % 2 == 0) m /= 2;
  const BinOrder order{m, N / m / 2};
  {
    const T u = z[0].re, v = z[0].im;
    z[0].im = u * 2.0 * v;
    z[0].re = u * u + v * v;
  }
  const int64_t mid = order.at(N / 4);
  z[mid] = square(z[mid]);
  for (size_t i = 0; i < tw.size(); ++i) {
    const int64_t j = N / 2 - 2 - 2 * static_cast<int64_t>(i);  // bin j/2 with (N - j)/2
    const T wr = static_cast<T>(tw[i].re), wi = static_cast<T>(tw[i].im);
    Cx<T>& lo = z[order.at(j / 2)];
    Cx<T>& hi = z[order.at((N - j) / 2)];
    // split
    const T xr = lo.re - hi.re, xi = lo.im + hi.im;
    const T yr = wr * xr - wi * xi, yi = wr * xi + wi * xr;
    const Cx<T> p_lo = square(Cx<T>{lo.re - yr, lo.im - yi});
    const Cx<T> p_hi = square(Cx<T>{hi.re + yr, hi.im - yi});
    // merge
    const T mr = p_lo.re - p_hi.re, mi = p_lo.im + p_hi.im;
    const T zr = wr * mr + wi * mi, zi = wr * mi - wi * mr;
    lo = {p_lo.re - zr, p_lo.im - zi};
    hi = {p_hi.re + zr, p_hi.im - zi};
  }
}

// The self-test's measure taken exactly: the largest distance from an integer of the
// scaled coefficients 1 .. N (coefficient N wrapped onto 0, lead the square's leading
// coefficient), in long double from the values the transform left.
template <class T>
long double exact_measure(int32_t N, const Cx<T>* z, long double lead) {
  const long double scale = 2.0L / N;
  long double largest = 0.0L;
  const auto at = [&](int64_t p) {
    const T v = p % 2 == 0 ? z[p / 2].re : z[p / 2].im;
    return static_cast<long double>(v);
  };
  for (int64_t p = 1; p <= N; ++p) {
    const long double c = p == N ? at(0) - std::fabs(lead * N * 0.5L) : at(p);
    const long double x = c * scale;
    largest = std::max(largest, std::fabs(x - std::nearbyint(x)));
  }
  return largest;
}

// The errors of the scaled coefficients 1 .. N of a double convolution in units of the
// last place of the largest coefficients (the quantum of the measure where it is
// largest): their root mean square, and how many reach 1, 1.5, 2, 2.5 and 3 of them.
struct PlaceErrors {
  double rms = 0.0;
  int64_t at_least[5] = {};  // 1, 1.5, 2, 2.5, 3 places
};

inline PlaceErrors place_errors(int32_t N, const Cx<double>* z, long double lead) {
  const long double scale = 2.0L / N;
  const auto at = [&](int64_t p) {
    const double v = p % 2 == 0 ? z[p / 2].re : z[p / 2].im;
    return p == N ? static_cast<double>(v - std::fabs(lead * N * 0.5L)) : v;
  };
  int top = -10000;
  for (int64_t p = 1; p <= N; ++p) top = std::max(top, std::ilogb(at(p)));
  const long double place = std::ldexp(1.0L, top - 52);
  PlaceErrors out;
  long double sum = 0.0L;
  for (int64_t p = 1; p <= N; ++p) {
    const double c = at(p);
    const long double e = std::fabs((c - std::nearbyint(c * scale) / scale) / place);
    sum += e * e;
    for (int k = 0; k < 5; ++k) out.at_least[k] += e >= 1.0L + 0.5L * k - 1e-9L;
  }
  out.rms = static_cast<double>(std::sqrt(sum / N));
  return out;
}

}  // namespace agmpi::roundoff
