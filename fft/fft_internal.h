// Internal operations of the FFT engine, for the engine itself and its tests.
//
// Lengths and offsets are counted in doubles: a block of n doubles holds n/2 complex
// values, real part first. A DFT block of P values is replaced by
//   X[k] = sum_j y[j] exp(+2 pi i jk/P),
// an odd block by its odd-frequency transform
//   Y[k] = sum_j y[j] exp(+i pi j(2k+1)/P),
// both in bit-reversed order. The stage of a block leaves four quarters that are blocks
// of their own: DFT, odd, DFT, DFT after the DFT stage; DFT, odd, DFT, odd after the
// odd stage.
//
// The engine is one source (fft/fft_body.h) compiled once per build; each build hands out
// its operations as tables, and fft_complex picks the table by the engine's isa. FftOps
// holds what the entry (fft/fft_complex.cpp) calls; FftInnerOps the pieces that only the
// body calls within itself, there so that the tests can check each piece on its own.
#pragma once

#include <cstdint>

#include "fft/fft.h"
#include "simd/simd.h"

namespace agmpi {

struct FftOps {
  // Natural order in and out; exponent + and - respectively; no scaling; n >= 2.
  void (*plus)(int32_t n, double* data);
  void (*minus)(int32_t n, double* data);
  // Whole block transforms, n >= 256, result in bit-reversed order.
  void (*dft_block)(int32_t n, double* block);
  void (*odd_block)(int32_t n, double* block);
  // The pieces that the transforms are shared among workers in (fft/fft_complex.cpp).
  // A stage of a block of n >= 8192 doubles on the runs seeded at the indices J in
  // [first, last) of each quarter's first half, with their mirrors, and the stage's tail
  // with the part that ends at Q/2 = n/16 (first a multiple of 64, last a multiple of 64
  // or n/16): parts of any cut touch disjoint values and give the whole stage bit for bit.
  void (*stage_dft_part)(int32_t n, int32_t first, int32_t last, double* block);
  void (*stage_dft_conj_part)(int32_t n, int32_t first, int32_t last, double* block);
  void (*stage_odd_part)(int32_t n, int32_t first, int32_t last, double* block);
  // Part t (0 <= t < parts) of the bit reversal, n >= 64: for any parts the parts are
  // disjoint sets of exchanges, together the whole permutation (FftInnerOps::bitrev) and
  // its conjugation.
  void (*bitrev_part)(int32_t n, int32_t t, int32_t parts, double* data);
  void (*bitrev_conj_part)(int32_t n, int32_t t, int32_t parts, double* data);
  // Lengths n = 2 m P doubles, m = 3, 5 or 7, P a power of two: the radix-m stage of the
  // forward (plus) and backward (minus) transform on the indices n1 in [first, last) of
  // each row; first a multiple of 64, last a multiple of 64 or P. Split at multiples of
  // 64, the stage gives the same results bit for bit.
  void (*radix_plus)(int32_t n, int32_t first, int32_t last, double* data);
  void (*radix_minus)(int32_t n, int32_t first, int32_t last, double* data);
  // The whole transforms of fft_forward_blocked and fft_backward_blocked (fft/fft.h), for
  // every length with fft_length_supported(n); plus and minus themselves for m = 1.
  void (*blocked_plus)(int32_t n, double* data);
  void (*blocked_minus)(int32_t n, double* data);
  // The forward forms on data whose complex values from zero_from on are zero: those are
  // not read (below 8192 doubles they are written as zeros first), and the results are
  // those of stage_dft_part, radix_plus and blocked_plus on the zeros, bit for bit.
  void (*stage_dft_zero_tail_part)(int32_t n, int32_t first, int32_t last, int32_t zero_from,
                                   double* block);
  void (*radix_plus_zero_tail)(int32_t n, int32_t first, int32_t last, int32_t zero_from,
                               double* data);
  void (*blocked_plus_zero_tail)(int32_t n, int32_t zero_from, double* data);
};

// The pieces of the block transforms that the body runs within itself, one by one.
struct FftInnerOps {
  // The first step of a block transform of n >= 64 doubles, twiddles computed as it
  // goes. stage_dft_conj is stage_dft on the conjugated block, bit for bit.
  void (*stage_dft)(int32_t n, double* block);
  void (*stage_odd)(int32_t n, double* block);
  void (*stage_dft_conj)(int32_t n, double* block);
  // Finish a block of n = 64 or 128 doubles (8- or 16-value quarters) after its stage.
  void (*kernel_dft)(int32_t n, double* block);
  void (*kernel_odd)(int32_t n, double* block);
  // A block of n = 64 or 128 doubles: its stage and its kernel in one, with results
  // equal to those of the two in turn, bit for bit; n = 256: its stage and these blocks
  // of its quarters (DFT, odd, DFT, and DFT or odd) in one, bit for bit the same too.
  void (*dft_small_block)(int32_t n, double* block);
  void (*odd_small_block)(int32_t n, double* block);
  // Bit-reversal permutation of the n/2 values, n >= 64; the _conj form also conjugates
  // every value exactly once.
  void (*bitrev)(int32_t n, double* data);
  void (*bitrev_conj)(int32_t n, double* data);
};

// The block sizes by which fft_complex shares a transform among workers
// (fft/fft_complex.cpp), in doubles; here so that the benchmark's model of the bytes a
// square moves counts the passes that the transforms make.
// Blocks of kLeaf doubles or less (512 KiB) are finished as one task each.
constexpr int32_t kLeaf = 1 << 16;
// The most doubles whose remaining levels are finished together: 16 MiB, half of a
// last-level cache of 32 MiB, so that the levels of a group work from the cache. At 2^25
// doubles a transform then goes over memory four times (the two top levels, the level
// that starts each group, the bit reversal) where finishing level after level goes seven.
constexpr int64_t kGroup = int64_t{1} << 21;

// The operations of one build. Isa::avx2 may only run where simd_isa_available says so;
// where the build does not exist (not x86-64) the portable operations stand in.
const FftOps& fft_ops(Isa isa);
const FftInnerOps& fft_inner_ops(Isa isa);

// The builds themselves, each from its own source.
const FftOps& fft_ops_portable();
const FftInnerOps& fft_inner_ops_portable();
#if defined(__x86_64__)
const FftOps& fft_ops_avx2();
const FftInnerOps& fft_inner_ops_avx2();
#endif

}  // namespace agmpi
