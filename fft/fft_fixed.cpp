// Written-out transforms: the kernels that finish blocks of 64 and 128 doubles, and the
// whole transforms of up to 32 doubles.
//
// Both are the block decomposition of the engine carried down to 2 values, with every
// twiddle factor a constant: a DFT of P values is the DFT stage (factors w^j, w^3j,
// w = exp(2 pi i/P)) followed by quarters DFT, odd, DFT, DFT; an odd-frequency transform
// is the odd stage (factors w^j, omega w^j, w^3j, omega^3 w^3j with w = exp(i pi/P),
// omega = exp(i pi/4)) followed by quarters DFT, odd, DFT, odd. The recursion runs at
// compile time on a local array, so each quarter is loaded once, transformed in
// registers and stored once, in bit-reversed order. Every factor is exp(i pi k/16) for
// some k, taken from the seven constants below.
#include "fft/fft_cx.h"
#include "fft/fft_internal.h"

namespace agmpi {
namespace {

using fft_detail::add_i;
using fft_detail::Cx;
using fft_detail::load;
using fft_detail::mul;
using fft_detail::mul_diag_minus;
using fft_detail::mul_diag_plus;
using fft_detail::store;
using fft_detail::sub_i;
using fft_detail::unrolled;

constexpr double kR = 0.7071067811865476;     // cos(pi/4)
constexpr double kC8 = 0.9238795325112867;    // cos(pi/8)
constexpr double kS8 = 0.3826834323650898;    // sin(pi/8)
constexpr double kC16 = 0.9807852804032304;   // cos(pi/16)
constexpr double kS16 = 0.19509032201612828;  // sin(pi/16)
constexpr double kC316 = 0.8314696123025452;  // cos(3 pi/16)
constexpr double kS316 = 0.5555702330196022;  // sin(3 pi/16)

// cos(k pi/16) for any integer k, by the symmetries of the cosine.
constexpr double cos16(int k) {
  constexpr double first[9] = {1.0, kC16, kC8, kC316, kR, kS316, kS8, kS16, 0.0};
  k = ((k % 32) + 32) % 32;
  if (k <= 8) return first[k];
  if (k <= 16) return -first[16 - k];
  if (k <= 24) return -first[k - 16];
  return first[32 - k];
}
constexpr Cx unit16(int k) {
  return {cos16(k), cos16(k - 8)};
}

// z * exp(i pi K/16), conjugated factor for Minus; 1 costs nothing, a factor with
// components of equal size two multiplications.
template <int K, bool Minus>
inline Cx twiddle(Cx z) {
  constexpr int k = ((Minus ? -K : K) % 32 + 32) % 32;
  static_assert(k == 0 || k % 8 != 0, "factors +-1 and +-i do not occur");
  constexpr Cx w = unit16(k);
  if constexpr (k == 0) {
    return z;
  } else if constexpr (k % 8 == 4) {
    if constexpr (w.re == w.im) {
      return mul_diag_plus(z, w.re);
    } else {
      return mul_diag_minus(z, w.re);
    }
  } else {
    return mul(z, w);
  }
}

// a + i*b, with -i in place of i for Minus.
template <bool Minus>
inline Cx plus_i(Cx a, Cx b) {
  return Minus ? sub_i(a, b) : add_i(a, b);
}
template <bool Minus>
inline Cx minus_i(Cx a, Cx b) {
  return Minus ? add_i(a, b) : sub_i(a, b);
}

// Butterfly J of the DFT stage of P values, factors w^J and w^3J.
template <int P, int J, bool Minus>
inline void butterfly_dft(Cx& x0, Cx& x1, Cx& x2, Cx& x3) {
  const Cx a = x0 + x2, b = x1 + x3, c = x0 - x2, d = x1 - x3;
  x0 = a + b;
  x1 = a - b;
  x2 = twiddle<32 * J / P, Minus>(plus_i<Minus>(c, d));
  x3 = twiddle<96 * J / P, Minus>(minus_i<Minus>(c, d));
}

// Butterfly J of the odd stage of P values, factors w^J, omega w^J, w^3J, omega^3 w^3J.
template <int P, int J, bool Minus>
inline void butterfly_odd(Cx& x0, Cx& x1, Cx& x2, Cx& x3) {
  const Cx u = twiddle<16 * J / P, Minus>(plus_i<Minus>(x0, x2));
  const Cx v = twiddle<4 + 16 * J / P, Minus>(plus_i<Minus>(x1, x3));
  const Cx u3 = twiddle<48 * J / P, Minus>(minus_i<Minus>(x0, x2));
  const Cx v3 = twiddle<12 + 48 * J / P, Minus>(minus_i<Minus>(x1, x3));
  x0 = u + v;
  x1 = u - v;
  x2 = u3 + v3;
  x3 = u3 - v3;
}

template <int P, bool Minus>
inline void odd_reversed(Cx* v);

// DFT of the P values v[0..P-1], result in bit-reversed order.
template <int P, bool Minus>
inline void dft_reversed(Cx* v) {
  if constexpr (P == 2) {
    const Cx a = v[0];
    v[0] = a + v[1];
    v[1] = a - v[1];
  } else if constexpr (P >= 4) {
    constexpr int Q = P / 4;
    unrolled<Q>(
        [&](auto j) { butterfly_dft<P, j, Minus>(v[j], v[j + Q], v[j + 2 * Q], v[j + 3 * Q]); });
    dft_reversed<Q, Minus>(v);
    odd_reversed<Q, Minus>(v + Q);
    dft_reversed<Q, Minus>(v + 2 * Q);
    dft_reversed<Q, Minus>(v + 3 * Q);
  }
}

// Odd-frequency transform of the P values v[0..P-1], result in bit-reversed order.
template <int P, bool Minus>
inline void odd_reversed(Cx* v) {
  if constexpr (P == 2) {
    const Cx a = v[0];
    v[0] = plus_i<Minus>(a, v[1]);
    v[1] = minus_i<Minus>(a, v[1]);
  } else if constexpr (P >= 4) {
    constexpr int Q = P / 4;
    unrolled<Q>(
        [&](auto j) { butterfly_odd<P, j, Minus>(v[j], v[j + Q], v[j + 2 * Q], v[j + 3 * Q]); });
    dft_reversed<Q, Minus>(v);
    odd_reversed<Q, Minus>(v + Q);
    dft_reversed<Q, Minus>(v + 2 * Q);
    odd_reversed<Q, Minus>(v + 3 * Q);
  }
}

// One quarter of a kernel block: P values at x, transformed in place.
template <int P, bool Odd>
inline void quarter(double* x) {
  Cx v[P];
  unrolled<P>([&](auto p) { v[p] = load(x, p); });
  if constexpr (Odd) {
    odd_reversed<P, false>(v);
  } else {
    dft_reversed<P, false>(v);
  }
  unrolled<P>([&](auto p) { store(x, p, v[p]); });
}

// Quarters 0 to 2 are DFT, odd, DFT in both kernels; the last is DFT or odd.
template <int P, bool LastOdd>
void kernel(double* x) {
  quarter<P, false>(x);
  quarter<P, true>(x + 2 * P);
  quarter<P, false>(x + 4 * P);
  quarter<P, LastOdd>(x + 6 * P);
}

constexpr int reverse_bits(int p, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((p >> b) & 1) << (bits - 1 - b);
  return r;
}

// Whole transform of P values (P = 4, 8, 16) straight to natural order.
template <int P, int Bits, bool Minus>
void small_natural(double* x) {
  Cx v[P];
  unrolled<P>([&](auto p) { v[p] = load(x, p); });
  dft_reversed<P, Minus>(v);
  unrolled<P>([&](auto p) { store(x, reverse_bits(p, Bits), v[p]); });
}

template <bool Minus>
void small_transform(int32_t n, double* x) {
  switch (n) {
    case 4: {
      const Cx a = load(x, 0), b = load(x, 1);
      store(x, 0, a + b);
      store(x, 1, a - b);
      break;
    }
    case 8:
      small_natural<4, 2, Minus>(x);
      break;
    case 16:
      small_natural<8, 3, Minus>(x);
      break;
    case 32:
      small_natural<16, 4, Minus>(x);
      break;
    default:  // n = 2: a single value is its own transform
      break;
  }
}

}  // namespace

template <>
void fft_kernel_dft<FftIsa::portable>(int32_t n, double* block) {
  if (n == 128) {
    kernel<16, false>(block);
  } else {
    kernel<8, false>(block);
  }
}

template <>
void fft_kernel_odd<FftIsa::portable>(int32_t n, double* block) {
  if (n == 128) {
    kernel<16, true>(block);
  } else {
    kernel<8, true>(block);
  }
}

// The portable build keeps the block in memory between its stage and its kernel.
template <>
void fft_dft_small_block<FftIsa::portable>(int32_t n, double* block) {
  fft_stage_dft<FftIsa::portable>(n, block);
  fft_kernel_dft<FftIsa::portable>(n, block);
}

template <>
void fft_odd_small_block<FftIsa::portable>(int32_t n, double* block) {
  fft_stage_odd<FftIsa::portable>(n, block);
  fft_kernel_odd<FftIsa::portable>(n, block);
}

void fft_small_plus(int32_t n, double* data) {
  small_transform<false>(n, data);
}
void fft_small_minus(int32_t n, double* data) {
  small_transform<true>(n, data);
}

}  // namespace agmpi
