// In-place complex FFT computed without any table of twiddle factors and without
// scratch memory.
//
// n is the length in doubles (N = n/2 complex values, real part first), and
// fft_length_supported(n) holds: N = m P with m 1, 3, 5 or 7 and P a power of two
// (P >= 1). sign < 0 computes X[k] = sum x[j] exp(-2 pi i jk/N), any other sign
// exp(+2 pi i jk/N). Neither direction scales: forward then backward returns N times the
// input.
#pragma once

#include <cstdint>

#include "run/check.h"
#include "run/engine.h"

namespace agmpi {

// Whether n doubles are a length this engine transforms: n = m 2^k with m 1, 3, 5 or 7
// and k >= 1, so that the n/2 complex values are m blocks of a power of two.
constexpr bool fft_length_supported(long long n) {
  const long long m = check_odd_part(n);
  return n >= 2 && n % 2 == 0 && (m == 1 || m == 3 || m == 5 || m == 7);
}

// Input and output in natural order. For m > 1 the result is put in natural order by an
// in-place permutation that the blocked forms below leave out; those are the ones to use
// where speed matters.
void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data);

// The transforms in block order. Complex position s P + k2 (s < m, k2 < P) of the block
// order holds bin X[s + m k2]: block s holds the bins congruent to s modulo m, in
// increasing order.
//
// fft_forward_blocked: exponent +, input in natural order, output in block order.
// fft_backward_blocked: exponent -, input in block order, output in natural order.
// fft_backward_blocked(fft_forward_blocked(x)) = N x. For m = 1 the block order is the
// natural order and these are fft_complex with sign +1 and -1, the same code bit for bit.
void fft_forward_blocked(const Engine& engine, int32_t n, double* data);
void fft_backward_blocked(const Engine& engine, int32_t n, double* data);
// fft_forward_blocked of data whose complex values from zero_from on (doubles from
// 2 zero_from on) are zero: those are never read, so they need not be written (at short
// lengths the transform writes them itself), and the result is the same bit for bit.
void fft_forward_blocked_zero_tail(const Engine& engine, int32_t n, int32_t zero_from,
                                   double* data);

}  // namespace agmpi
