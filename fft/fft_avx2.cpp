// The AVX2+FMA build of the FFT engine, run only where the engine names it. Everything
// of the build has internal linkage, and only the tables below leave this source, so no
// code built for AVX2 can stand in for portable code at link time.
#if defined(__x86_64__)

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "run/check.h"
// clang-format off
#include "simd/target_avx2_begin.h"
#include "simd/vec.h"
#include "fft/fft_body.h"
#include "simd/target_end.h"
// clang-format on

namespace agmpi {

const FftOps& fft_ops_avx2() {
  return fft_body::kOps;
}
const FftInnerOps& fft_inner_ops_avx2() {
  return fft_body::kInnerOps;
}

}  // namespace agmpi

#endif  // defined(__x86_64__)
