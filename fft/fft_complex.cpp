// The complex FFT driver: dispatch by length, the depth-first quarter recursion and
// the choice of instruction set.
//
// A transform of n > 32 doubles is one DFT block: its stage, then its quarters as
// blocks of their own (DFT, odd, DFT, DFT), each finished before the next is touched,
// down to blocks of 64 or 128 doubles that a kernel finishes; the result is in
// bit-reversed order until the final permutation. The negative exponent is the positive
// one on conjugated data, conjugated back: the first stage reads conjugated and the
// permutation conjugates as it moves.
#include "fft/fft.h"
#include "fft/fft_internal.h"

namespace agmpi {
namespace {

// Everything after the stage of a DFT block of n >= 64 doubles.
template <FftIsa isa>
void finish_dft(int32_t n, double* block) {
  if (n > 512) {
    const int32_t q = n / 4;
    fft_dft_block<isa>(q, block);
    fft_odd_block<isa>(q, block + q);
    fft_dft_block<isa>(q, block + 2 * q);
    fft_dft_block<isa>(q, block + 3 * q);
  } else if (n <= 128) {
    fft_kernel_dft<isa>(n, block);
  } else {
    fft_dft_quarters<isa>(n, block);
  }
}

}  // namespace

template <FftIsa isa>
void fft_plus(int32_t n, double* data) {
  if (n <= 32) {
    fft_small_plus(n, data);
    return;
  }
  fft_stage_dft<isa>(n, data);
  finish_dft<isa>(n, data);
  fft_bitrev<isa>(n, data);
}

template <FftIsa isa>
void fft_minus(int32_t n, double* data) {
  if (n <= 32) {
    fft_small_minus(n, data);
    return;
  }
  fft_stage_dft_conj<isa>(n, data);
  finish_dft<isa>(n, data);
  fft_bitrev_conj<isa>(n, data);
}

template <FftIsa isa>
void fft_dft_block(int32_t n, double* block) {
  fft_stage_dft<isa>(n, block);
  finish_dft<isa>(n, block);
}

template <FftIsa isa>
void fft_odd_block(int32_t n, double* block) {
  fft_stage_odd<isa>(n, block);
  if (n > 512) {
    const int32_t q = n / 4;
    fft_dft_block<isa>(q, block);
    fft_odd_block<isa>(q, block + q);
    fft_dft_block<isa>(q, block + 2 * q);
    fft_odd_block<isa>(q, block + 3 * q);
  } else {
    fft_odd_quarters<isa>(n, block);
  }
}

template <FftIsa isa>
void fft_dft_quarters(int32_t n, double* block) {
  const int32_t q = n / 4;
  fft_dft_small_block<isa>(q, block);
  fft_odd_small_block<isa>(q, block + q);
  fft_dft_small_block<isa>(q, block + 2 * q);
  fft_dft_small_block<isa>(q, block + 3 * q);
}

template <FftIsa isa>
void fft_odd_quarters(int32_t n, double* block) {
  const int32_t q = n / 4;
  fft_dft_small_block<isa>(q, block);
  fft_dft_small_block<isa>(q, block + 2 * q);
  fft_odd_small_block<isa>(q, block + q);
  fft_odd_small_block<isa>(q, block + 3 * q);
}

bool fft_isa_available(FftIsa isa) {
  if (isa == FftIsa::portable) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

FftIsa fft_best_isa() {
  return fft_isa_available(FftIsa::avx2) ? FftIsa::avx2 : FftIsa::portable;
}

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data) {
  if (engine.isa == Isa::avx2) {
    (sign < 0 ? fft_minus<FftIsa::avx2> : fft_plus<FftIsa::avx2>)(n, data);
  } else {
    (sign < 0 ? fft_minus<FftIsa::portable> : fft_plus<FftIsa::portable>)(n, data);
  }
}

// The drivers only call the leaves, so both instantiations are built for every
// processor; only the AVX2 leaves themselves need AVX2.
template void fft_plus<FftIsa::portable>(int32_t, double*);
template void fft_minus<FftIsa::portable>(int32_t, double*);
template void fft_dft_block<FftIsa::portable>(int32_t, double*);
template void fft_odd_block<FftIsa::portable>(int32_t, double*);
template void fft_dft_quarters<FftIsa::portable>(int32_t, double*);
template void fft_odd_quarters<FftIsa::portable>(int32_t, double*);
template void fft_plus<FftIsa::avx2>(int32_t, double*);
template void fft_minus<FftIsa::avx2>(int32_t, double*);
template void fft_dft_block<FftIsa::avx2>(int32_t, double*);
template void fft_odd_block<FftIsa::avx2>(int32_t, double*);
template void fft_dft_quarters<FftIsa::avx2>(int32_t, double*);
template void fft_odd_quarters<FftIsa::avx2>(int32_t, double*);

}  // namespace agmpi
