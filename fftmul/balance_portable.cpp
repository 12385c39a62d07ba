// The portable build of apn_to_fft's balancing.
#include "fftmul/balance.h"
// clang-format off
#include "simd/target_portable_begin.h"
#include "fftmul/balance_words.h"
// clang-format on

namespace agmpi {

void fftmul_balance_part_portable(int32_t last, int32_t radix, const int16_t* w, double* el,
                                  MulBalancePart& p) {
  balance_build(last, radix, w, el, p);
}

}  // namespace agmpi

#include "simd/target_end.h"
