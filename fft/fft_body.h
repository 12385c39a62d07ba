// The FFT engine written once over simd::V4, compiled once per build.
//
// A source includes this after simd/target_*_begin.h and simd/vec.h; everything here has
// internal linkage, and the source hands out the operations through two tables
// (fft/fft_internal.h): FftOps, what the engine's entry calls, and FftInnerOps, the
// pieces that only the body calls, for the tests. In the AVX2 build a V4 is one 256-bit
// register, in the portable build two SSE2 (or NEON) registers; it holds two complex
// values.
//
// The units of the body, each in a header of its own:
//   fft/body_twiddles.h     complex arithmetic on two values, the seeds and the leapfrog
//                           recurrence of the twiddle factors, the constant factors
//   fft/body_butterflies.h  the DFT and the odd butterfly, each once, over the type of
//                           their factors
//   fft/body_stages.h       the DFT and odd stages of a block, whole and in parts
//   fft/body_kernels.h      transforms held in registers: the kernels after a stage, the
//                           fused small blocks, whole transforms of up to 32 doubles
//   fft/body_bitrev.h       the bit-reversal permutation, whole and in parts
//   fft/body_radix_m.h      the radix-m stage of the lengths m P, m = 3, 5 or 7
// This file joins them: the quarter recursion, the whole transforms, the tables.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

#include "fft/body_bitrev.h"
#include "fft/body_butterflies.h"
#include "fft/body_kernels.h"
#include "fft/body_radix_m.h"
#include "fft/body_stages.h"
#include "fft/body_twiddles.h"

namespace agmpi::fft_body {
namespace {

// ---- The quarter recursion ----
//
// A transform of n > 32 doubles is one DFT block: its stage, then its quarters as blocks
// of their own (DFT, odd, DFT, DFT), each finished before the next is touched, down to
// blocks that the kernels finish stage and all (256 doubles, and 64 or 128 as the
// quarters of 256 or 512); the result is in bit-reversed order until the final
// permutation. The negative exponent is the positive one on conjugated data, conjugated
// back: the first stage reads conjugated and the permutation conjugates as it moves.

void dft_block(int32_t n, double* block);
void odd_block(int32_t n, double* block);

// A block of n = 256 or 512 whose stage is done: stage and kernel per quarter.
void dft_quarters(int32_t n, double* block) {
  AGMPI_CHECK(n == 256 || n == 512);
  const int32_t q = n / 4;
  dft_small_block(q, block);
  odd_small_block(q, block + q);
  dft_small_block(q, block + 2 * q);
  dft_small_block(q, block + 3 * q);
}
// The quarters are disjoint; the two kinds are taken in turn so that each runs twice.
void odd_quarters(int32_t n, double* block) {
  AGMPI_CHECK(n == 256 || n == 512);
  const int32_t q = n / 4;
  dft_small_block(q, block);
  dft_small_block(q, block + 2 * q);
  odd_small_block(q, block + q);
  odd_small_block(q, block + 3 * q);
}

// Everything after the stage of a DFT block of n >= 64 doubles.
void finish_dft(int32_t n, double* block) {
  if (n > 512) {
    const int32_t q = n / 4;
    dft_block(q, block);
    odd_block(q, block + q);
    dft_block(q, block + 2 * q);
    dft_block(q, block + 3 * q);
  } else if (n <= 128) {
    kernel_dft(n, block);
  } else {
    dft_quarters(n, block);
  }
}

void dft_block(int32_t n, double* block) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 256);
  if (n == 256) return dft_small_block(n, block);
  stage_dft(n, block);
  finish_dft(n, block);
}

void odd_block(int32_t n, double* block) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 256);
  if (n == 256) return odd_small_block(n, block);
  stage_odd(n, block);
  if (n > 512) {
    const int32_t q = n / 4;
    dft_block(q, block);
    odd_block(q, block + q);
    dft_block(q, block + 2 * q);
    odd_block(q, block + 3 * q);
  } else {
    odd_quarters(n, block);
  }
}

// Not inlined, nor split, into the blocked transforms that also call them: the code of the
// power-of-two transforms is the same as if the table were their only caller.
[[gnu::noinline]] void plus(int32_t n, double* data) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 2);
  if (n <= 32) {
    small_transform<false>(n, data);
    return;
  }
  stage_dft(n, data);
  finish_dft(n, data);
  bitrev(n, data);
}

[[gnu::noinline]] void minus(int32_t n, double* data) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 2);
  if (n <= 32) {
    small_transform<true>(n, data);
    return;
  }
  stage_dft_conj(n, data);
  finish_dft(n, data);
  bitrev_conj(n, data);
}

// The transforms in block order: the stage over all of [0, P), and the m rows of P values
// as transforms of their own. For m = 1 these are plus and minus.
void blocked_plus(int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(fft_length_supported(n));
  if (m == 1) return plus(n, data);
  const int32_t row = n / m;
  radix_plus(n, 0, row / 2, data);
  for (int32_t s = 0; s < m; ++s) plus(row, data + s * row);
}
// blocked_plus on data whose complex values from zero_from on are zero: from 8192 doubles
// on the first stage (the top DFT stage, or the radix-m stage) does not read them; below,
// the zeros are written first, since the stages of those lengths are built for their
// constant length and may round their factors otherwise.
void blocked_plus_zero_tail(int32_t n, int32_t zero_from, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(fft_length_supported(n) && zero_from >= 0);
  if (n < 8192) {
    if (2 * static_cast<int64_t>(zero_from) < n) std::fill(data + 2 * zero_from, data + n, 0.0);
    return blocked_plus(n, data);
  }
  if (m == 1) {
    stage_dft_zero_tail_part(n, 0, n / 16, zero_from, data);
    finish_dft(n, data);
    bitrev(n, data);
    return;
  }
  const int32_t row = n / m;
  radix_plus_zero_tail(n, 0, row / 2, zero_from, data);
  for (int32_t s = 0; s < m; ++s) plus(row, data + s * row);
}
void blocked_minus(int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(fft_length_supported(n));
  if (m == 1) return minus(n, data);
  const int32_t row = n / m;
  for (int32_t s = 0; s < m; ++s) minus(row, data + s * row);
  radix_minus(n, 0, row / 2, data);
}

constexpr FftOps kOps = {.plus = plus,
                         .minus = minus,
                         .dft_block = dft_block,
                         .odd_block = odd_block,
                         .stage_dft_part = stage_dft_part,
                         .stage_dft_conj_part = stage_dft_conj_part,
                         .stage_odd_part = stage_odd_part,
                         .bitrev_part = bitrev_part,
                         .bitrev_conj_part = bitrev_conj_part,
                         .radix_plus = radix_plus,
                         .radix_minus = radix_minus,
                         .blocked_plus = blocked_plus,
                         .blocked_minus = blocked_minus,
                         .stage_dft_zero_tail_part = stage_dft_zero_tail_part,
                         .radix_plus_zero_tail = radix_plus_zero_tail,
                         .blocked_plus_zero_tail = blocked_plus_zero_tail};

constexpr FftInnerOps kInnerOps = {.stage_dft = stage_dft,
                                   .stage_odd = stage_odd,
                                   .stage_dft_conj = stage_dft_conj,
                                   .kernel_dft = kernel_dft,
                                   .kernel_odd = kernel_odd,
                                   .dft_small_block = dft_small_block,
                                   .odd_small_block = odd_small_block,
                                   .bitrev = bitrev,
                                   .bitrev_conj = bitrev_conj};

}  // namespace
}  // namespace agmpi::fft_body
