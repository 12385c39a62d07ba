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
// Every operation exists once per instruction set (FftIsa); the portable build runs
// everywhere, the AVX2 build only where fft_isa_available says so.
#pragma once

#include <cstdint>

namespace agmpi {

enum class FftIsa { portable, avx2 };

// Whether this processor can run the build for isa.
bool fft_isa_available(FftIsa isa);
// The fastest build this processor can run.
FftIsa fft_best_isa();

// Natural order in and out; exponent + and - respectively; no scaling.
template <FftIsa isa>
void fft_plus(int32_t n, double* data);
template <FftIsa isa>
void fft_minus(int32_t n, double* data);

// Written-out transforms for n <= 32, natural order in and out.
void fft_small_plus(int32_t n, double* data);
void fft_small_minus(int32_t n, double* data);

// Whole block transforms, n >= 256, result in bit-reversed order.
template <FftIsa isa>
void fft_dft_block(int32_t n, double* block);
template <FftIsa isa>
void fft_odd_block(int32_t n, double* block);

// Finish a block of n = 256 or 512 whose stage is done: stage and kernel per quarter.
template <FftIsa isa>
void fft_dft_quarters(int32_t n, double* block);
template <FftIsa isa>
void fft_odd_quarters(int32_t n, double* block);

// The first step of a block transform of n >= 64 doubles, twiddles computed as it goes.
// fft_stage_dft_conj is fft_stage_dft on the conjugated block, bit for bit.
template <FftIsa isa>
void fft_stage_dft(int32_t n, double* block);
template <FftIsa isa>
void fft_stage_odd(int32_t n, double* block);
template <FftIsa isa>
void fft_stage_dft_conj(int32_t n, double* block);

// Finish a block of n = 128 (16-value quarters) or 64 (any other n, 8-value quarters)
// after its stage.
template <FftIsa isa>
void fft_kernel_dft(int32_t n, double* block);
template <FftIsa isa>
void fft_kernel_odd(int32_t n, double* block);

// A block of n = 128 (16-value quarters) or 64 doubles: its stage and its kernel in one,
// with results equal to those of the two in turn, bit for bit.
template <FftIsa isa>
void fft_dft_small_block(int32_t n, double* block);
template <FftIsa isa>
void fft_odd_small_block(int32_t n, double* block);

// Bit-reversal permutation of the n/2 values, n >= 64; the _conj form also conjugates
// every value exactly once.
template <FftIsa isa>
void fft_bitrev(int32_t n, double* data);
template <FftIsa isa>
void fft_bitrev_conj(int32_t n, double* data);

// The leaves above are built separately per instruction set.
template <>
void fft_stage_dft<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_stage_odd<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_stage_dft_conj<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_kernel_dft<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_kernel_odd<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_dft_small_block<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_odd_small_block<FftIsa::portable>(int32_t n, double* block);
template <>
void fft_bitrev<FftIsa::portable>(int32_t n, double* data);
template <>
void fft_bitrev_conj<FftIsa::portable>(int32_t n, double* data);

template <>
void fft_stage_dft<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_stage_odd<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_stage_dft_conj<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_kernel_dft<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_kernel_odd<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_dft_small_block<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_odd_small_block<FftIsa::avx2>(int32_t n, double* block);
template <>
void fft_bitrev<FftIsa::avx2>(int32_t n, double* data);
template <>
void fft_bitrev_conj<FftIsa::avx2>(int32_t n, double* data);

}  // namespace agmpi
