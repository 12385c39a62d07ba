// In-place complex FFT of power-of-two length, computed without any table of
// twiddle factors and without scratch memory.
//
// n is the length in doubles (n/2 complex values, real part first), a power of two
// of at least 2. sign < 0 computes X[k] = sum x[j] exp(-2 pi i jk/N), any other sign
// exp(+2 pi i jk/N); N = n/2. Neither direction scales: forward then backward returns
// N times the input. Input and output are in natural order.
#pragma once

#include <cstdint>

#include "simd/simd.h"

namespace agmpi {

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data);

}  // namespace agmpi
