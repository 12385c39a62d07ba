// The portable build of the FFT engine: the baseline of the target (SSE2 on x86-64,
// NEON on aarch64, plain doubles elsewhere).
#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "run/check.h"
// clang-format off
#include "simd/target_portable_begin.h"
#include "simd/vec.h"
#include "fft/fft_body.h"
#include "simd/target_end.h"
// clang-format on

namespace agmpi {

const FftOps& fft_ops_portable() {
  return fft_body::kOps;
}
const FftInnerOps& fft_inner_ops_portable() {
  return fft_body::kInnerOps;
}

}  // namespace agmpi
