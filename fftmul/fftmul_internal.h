// Pieces of the FFT multiplication that only fftmul and its tests use: the twiddle
// generator of the fused split / pointwise / merge pass and the carry chain that turns
// a convolution back into digit words.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace agmpi {

// The double nearest to pi; the twiddle angles are multiples of pi / N in this value.
inline constexpr double kFftPi = 3.141592653589793;

// Number of bin pairs between two direct evaluations of sine and cosine.
inline constexpr int32_t kFftTwiddleBlock = 128;

// Calls body(j, wr, wi) with wr = 0.5 - 0.5 sin(pi j / N) and wi = 0.5 cos(pi j / N)
// for the offsets j = N/2 - 2, N/2 - 4, ..., 2 in this order (none for N = 4); N >= 4.
//
// Sine and cosine are evaluated once at theta = pi / N and once per block of 128 offsets;
// in between the pair moves by the exact identities
//   wr(j - 2) = wr(j + 2) + K wi(j),  wi(j - 2) = wi(j + 2) + K (0.5 - wr(j)),
// K = 2 sin(2 theta), so every value stays within 128 recurrence steps of a direct
// evaluation. The recurrence is two chained multiply-adds per offset and is independent
// of the work the body does, so it runs alongside it.
template <class Body>
inline void fft_twiddle_walk(int32_t N, Body&& body) {
  const double theta = kFftPi / static_cast<double>(N);
  const double s1 = std::sin(theta);
  const double c1 = std::cos(theta);
  const double c2 = 1.0 - s1 * s1 - s1 * s1;  // cos 2 theta
  const double s2 = c1 * s1 + c1 * s1;        // sin 2 theta
  const double k = s2 + s2;
  double wr = s1 * s1;  // offset N/2 - 2
  double wi = c1 * s1;
  double wr_prev = 0.0;  // offset N/2
  double wi_prev = 0.0;
  int32_t j0 = N / 2;
  for (;;) {
    const int32_t bound = std::max(j0 - 2 * kFftTwiddleBlock, 2);
    for (int32_t j = j0 - 2; j >= bound; j -= 2) {
      body(j, wr, wi);
      const double wr_next = k * wi + wr_prev;
      const double wi_next = k * (0.5 - wr) + wi_prev;
      wr_prev = wr;
      wi_prev = wi;
      wr = wr_next;
      wi = wi_next;
    }
    if (bound == 2) return;
    const double phi = static_cast<double>(bound) * theta;
    const double hs = 0.5 * std::sin(phi);
    const double hc = 0.5 * std::cos(phi);
    wr = 0.5 - c2 * hs + s2 * hc;  // offset bound - 2
    wi = s2 * hs + c2 * hc;
    wr_prev = 0.5 - hs;  // offset bound, the last one done
    wi_prev = hc;
    j0 = bound;
  }
}

// State of the carry chain between two coefficients: v goes into the word formed next,
// t into the word above that.
struct FftCarry {
  int32_t t;
  int32_t v;
};

inline bool operator==(FftCarry a, FftCarry b) {
  return a.t == b.t && a.v == b.v;
}

// Constants of the carry chain at one radix and transform length.
struct FftChainScale {
  double radix;      // R
  double inv_radix;  // 1/R
  double inv_r2;     // (1/R)^2, the square of the rounded 1/R
  double scale;      // 2/N, undoes the N/2 growth of the transform pair
};

FftChainScale fft_chain_scale(int32_t radix, int32_t N);

// One step of the chain: coefficient c (in transform scale) plus the incoming carries
// becomes word, with the carries for the words above. Writing x = g R^2 + b R + word +
// fraction, the -1 after the truncation keeps y - g in (0, 2) for negative coefficients
// too, so that word and b are never negative and only g can be.
inline int32_t fft_chain_step(const FftChainScale& k, double c, FftCarry& st) {
  const double x = c * k.scale + 0.5 + st.v;
  const double y = x * k.inv_r2;
  const int32_t g = static_cast<int32_t>(y) - 1;
  const double z = (y - g) * k.radix;
  const int32_t b = static_cast<int32_t>(z);
  const int32_t word = static_cast<int32_t>((z - b) * k.radix);
  st.v = st.t + b;
  st.t = g;
  return word;
}

// Runs the chain from the state st over the coefficients c[i], i = count - 1 down to 0,
// writing words[i]; returns the state after the last step. lanes > 1 cuts the range into
// (up to) that many segments that run side by side from guessed states and are then
// corrected from the true carries; words and state come out as with a single lane.
FftCarry fft_carry_chain(const FftChainScale& k, const double* c, int16_t* words, int32_t count,
                         FftCarry st, int32_t lanes);

}  // namespace agmpi
