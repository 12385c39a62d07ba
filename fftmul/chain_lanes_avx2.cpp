// The AVX2 build of the carry chain's lanes, run where engine.isa says avx2. A V4 is one
// register here, and trunc() a single rounding instruction instead of a conversion to
// int32 and back; the lanes still compute exactly what fftmul_chain_step computes (see
// fftmul/chain_lanes.h), since the body asks for no fused multiply-add.
#if defined(__x86_64__)
#include "fftmul/fftmul_internal.h"
// clang-format off
#include "simd/target_avx2_begin.h"
#include "simd/vec.h"
#include "fftmul/chain_lanes.h"
// clang-format on

namespace agmpi {

void fftmul_chain_lanes_avx2(const MulChainScale& k, const double* c, int16_t* words, int32_t top,
                             int32_t seg, int32_t vecs, MulCarry* lane) {
  chain_lanes_build(k, c, words, top, seg, vecs, lane);
}

void fftmul_check_avx2(const MulChainScale& k, const double* c, int32_t count, MulCheck& chk) {
  check_build(k, c, count, chk);
}

}  // namespace agmpi

#include "simd/target_end.h"
#endif
