// The entry of the FFT engine: the choice of build, by the engine's isa alone.
#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "simd/check.h"

namespace agmpi {

const FftOps& fft_ops(Isa isa) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return fft_ops_avx2();
#endif
  static_cast<void>(isa);
  return fft_ops_portable();
}

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 2);
  const FftOps& ops = fft_ops(engine.isa);
  (sign < 0 ? ops.minus : ops.plus)(n, data);
}

}  // namespace agmpi
