// The AVX2 build of apn_to_fft's balancing, run where engine.isa says avx2: the same
// integer loops with twice the lanes.
#if defined(__x86_64__)
#include "fftmul/balance.h"
// clang-format off
#include "simd/target_avx2_begin.h"
#include "fftmul/balance_words.h"
// clang-format on

namespace agmpi {

void fftmul_balance_part_avx2(int32_t last, int32_t radix, const int16_t* w, double* el,
                              MulBalancePart& p) {
  balance_build(last, radix, w, el, p);
}

}  // namespace agmpi

#include "simd/target_end.h"
#endif
