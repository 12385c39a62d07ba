// The two butterflies of the FFT body, each written once: the stages (fft/body_stages.h),
// the fused small blocks and the written-out kernels (fft/body_kernels.h) all run these.
//
// A butterfly takes one index pair of each of the four quarters of a block, one vector
// per quarter, through Quarters: q.get(k) gives quarter k's vector and q.put(k, z)
// replaces it, from and to memory in the stages, in registers in the kernels. Its factors
// are a type of their own, so that one body serves every twiddle source: Tw, the factors
// that a stage computes by its recurrence (or that the compiler evaluates for a small
// block), or Rotation<K0, K1>, the constants of the kernels (fft/body_twiddles.h);
// mul(z, f) is the product for each. All four quarters are read before any is written.
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

#include "fft/body_twiddles.h"

namespace agmpi::fft_body {
namespace {

// The DFT butterfly of a block of P values, Q = P/4 per quarter, w = exp(2 pi i/P):
// x[j] = (x0 + x2) + (x1 + x3), x[j+Q] = (x0 + x2) - (x1 + x3),
// x[j+2Q] = ((x0 - x2) + i(x1 - x3)) w^j, x[j+3Q] = ((x0 - x2) - i(x1 - x3)) w^3j,
// f1 the factors w^j, f3 the factors w^3j of the pair. Neg3 negates the product of the
// last quarter: a mirror pair of the stage passes factors whose negatives are its w^3j.
template <bool Neg3 = false, class Quarters, class F1, class F3>
[[gnu::always_inline]] inline void dft_butterfly(const Quarters& q, F1 f1, F3 f3) {
  const V4 x0 = q.get(0), x1 = q.get(1), x2 = q.get(2), x3 = q.get(3);
  const V4 a = x0 + x2, b = x1 + x3;
  const V4 c = x0 - x2, d = x1 - x3;
  q.put(0, a + b);
  q.put(1, a - b);
  q.put(2, mul(add_i(c, d), f1));
  const V4 y3 = mul(sub_i(c, d), f3);
  q.put(3, Neg3 ? -y3 : y3);
}

// The odd butterfly of a block of P values, w = exp(i pi/P), omega = exp(i pi/4): with
// u = x0 + i x2, v = x1 + i x3, u' = x0 - i x2, v' = x1 - i x3,
// x[j] = u w^j + v omega w^j, x[j+Q] = u w^j - v omega w^j,
// x[j+2Q] = u' w^3j + v' omega^3 w^3j, x[j+3Q] = u' w^3j - v' omega^3 w^3j,
// fa, fb, fc, fd the factors w^j, omega w^j, w^3j, omega^3 w^3j of the pair. Neg3 negates
// the results of the last two quarters: a mirror pair of the stage passes factors whose
// negatives are its w^3j and omega^3 w^3j.
template <bool Neg3 = false, class Quarters, class Fa, class Fb, class Fc, class Fd>
[[gnu::always_inline]] inline void odd_butterfly(const Quarters& q, Fa fa, Fb fb, Fc fc, Fd fd) {
  const V4 x0 = q.get(0), x1 = q.get(1), x2 = q.get(2), x3 = q.get(3);
  const V4 u = mul(add_i(x0, x2), fa), v = mul(add_i(x1, x3), fb);
  const V4 u3 = mul(sub_i(x0, x2), fc), v3 = mul(sub_i(x1, x3), fd);
  q.put(0, u + v);
  q.put(1, u - v);
  q.put(2, Neg3 ? -(u3 + v3) : u3 + v3);
  q.put(3, Neg3 ? v3 - u3 : u3 - v3);
}

}  // namespace
}  // namespace agmpi::fft_body
