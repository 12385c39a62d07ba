// The portable build of the carry chain's lanes.
#include "fftmul/fftmul_internal.h"
// clang-format off
#include "simd/target_portable_begin.h"
#include "simd/vec.h"
#include "fftmul/chain_lanes.h"
// clang-format on

namespace agmpi {

void fftmul_chain_lanes_portable(const MulChainScale& k, const double* c, int16_t* words,
                                 int32_t top, int32_t seg, int32_t vecs, MulCarry* lane) {
  chain_lanes_build(k, c, words, top, seg, vecs, lane);
}

void fftmul_check_portable(const MulChainScale& k, const double* c, int32_t count, MulCheck& chk) {
  check_build(k, c, count, chk);
}

}  // namespace agmpi

#include "simd/target_end.h"
