// Bit-reversal permutation without a table, portable build.
//
// With N = 2^m values, an index is split into high, middle and low parts of L, K and L
// bits (K = 1 or 2): k = h 2^(L+K) + g 2^L + l, whose reversal is
// rev(l) 2^(L+K) + rev(g) 2^L + rev(h). Two reversed counters walk rev(A) and rev(t) in
// the top L bits; for each low part A of the reversed index and each t < A, the values
// at (rev A, g, t) and (rev t, rev g, A) are exchanged for all middle parts g at once.
// The diagonal t = A exchanges only the middle parts 01 and 10; its other values are
// fixed points. So every pair is visited once and no index is reversed bit by bit.
#include <utility>

#include "fft/fft_internal.h"

namespace agmpi {
namespace {

// A counter that holds A reversed into the top bits of an index, advanced to A + 1:
// flip the top bit, and carry downwards while the bit just flipped became 0.
inline int32_t advance_reversed(int32_t counter, int32_t top) {
  int32_t bit = top;
  counter ^= bit;
  while ((counter & bit) == 0) {
    bit >>= 1;
    counter ^= bit;
  }
  return counter;
}

template <bool Conj>
inline void exchange(double* x, int32_t k, int32_t f) {
  std::swap(x[2 * k], x[2 * f]);
  std::swap(x[2 * k + 1], x[2 * f + 1]);
  if (Conj) {
    x[2 * k + 1] = -x[2 * k + 1];
    x[2 * f + 1] = -x[2 * f + 1];
  }
}

inline void conjugate(double* x, int32_t k) {
  x[2 * k + 1] = -x[2 * k + 1];
}

template <bool Conj>
void permute(int32_t n, double* x) {
  const int32_t N = n / 2;
  int32_t m = 0;
  while ((1 << m) < N) ++m;
  const int32_t L = (m - 1) / 2;
  const bool even = (m - 2 * L) == 2;
  const int32_t b = 1 << L;
  const int32_t top = N / 2;
  // A = 0 exchanges nothing when m is odd, but its diagonal holds the fixed points 0 and
  // b, which the conjugating walk must still reach.
  int32_t H = 0;  // rev(A) in the top L bits
  for (int32_t A = 0; A < b; ++A) {
    int32_t T = 0;  // rev(t) in the top L bits
    for (int32_t t = 0; t < A; ++t) {
      const int32_t k = H + t, f = T + A;
      if (even) {
        exchange<Conj>(x, k, f);
        exchange<Conj>(x, k + b, f + 2 * b);
        exchange<Conj>(x, k + 2 * b, f + b);
        exchange<Conj>(x, k + 3 * b, f + 3 * b);
      } else {
        exchange<Conj>(x, k, f);
        exchange<Conj>(x, k + b, f + b);
      }
      T = advance_reversed(T, top);
    }
    const int32_t diagonal = H + A;
    if (even) exchange<Conj>(x, diagonal + b, diagonal + 2 * b);
    if (Conj) {
      conjugate(x, diagonal);
      conjugate(x, diagonal + (even ? 3 * b : b));
    }
    if (A + 1 < b) H = advance_reversed(H, top);
  }
}

}  // namespace

template <>
void fft_bitrev<FftIsa::portable>(int32_t n, double* data) {
  permute<false>(n, data);
}

template <>
void fft_bitrev_conj<FftIsa::portable>(int32_t n, double* data) {
  permute<true>(n, data);
}

}  // namespace agmpi
