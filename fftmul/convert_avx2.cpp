// The side-by-side lanes of the carry chain built for AVX2, run only where
// fft_avx2_available() holds. Four lanes go to a register, and the two truncations that
// feed back into the chain are single rounding instructions instead of a conversion to
// int32 and back: both give the same double for every value the chain can hold (below
// 2^31 in magnitude), so the words and states are those of fft_chain_step. No FMA: every
// product and sum is rounded on its own, as in the portable build.
//
// Only the types of fftmul_internal.h are used here, so that nothing inline is compiled
// for AVX2 that portable code might share.
#include "fftmul/fftmul_internal.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace agmpi {

void fft_chain_lanes_avx2(const FftChainScale& k, const double* c, int16_t* words, int32_t top,
                          int32_t seg, FftCarry* lane) {
  constexpr int32_t kVecs = kFftChainLanesAvx2 / 4;
  constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  __m256d t[kVecs];
  __m256d v[kVecs];
  for (int32_t a = 0; a < kVecs; ++a) {
    const FftCarry* l = lane + 4 * a;
    t[a] = _mm256_set_pd(l[3].t, l[2].t, l[1].t, l[0].t);
    v[a] = _mm256_set_pd(l[3].v, l[2].v, l[1].v, l[0].v);
  }
  const __m256d scale = _mm256_set1_pd(k.scale);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d inv_r2 = _mm256_set1_pd(k.inv_r2);
  const __m256d radix = _mm256_set1_pd(k.radix);
  const int32_t s = seg;
  for (int32_t step = 0; step < seg; ++step) {
    for (int32_t a = 0; a < kVecs; ++a) {
      const int32_t i0 = top - 4 * a * seg - step;
      const double* ci = c + i0;
      const __m256d x = _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_set_pd(ci[-3 * s], ci[-2 * s], ci[-s], ci[0]), scale),
                        half),
          v[a]);
      const __m256d y = _mm256_mul_pd(x, inv_r2);
      const __m256d g = _mm256_sub_pd(_mm256_round_pd(y, kTrunc), one);
      const __m256d z = _mm256_mul_pd(_mm256_sub_pd(y, g), radix);
      const __m256d b = _mm256_round_pd(z, kTrunc);
      const __m128i w = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(z, b), radix));
      int16_t* wi = words + i0;
      wi[0] = static_cast<int16_t>(_mm_extract_epi16(w, 0));
      wi[-s] = static_cast<int16_t>(_mm_extract_epi16(w, 2));
      wi[-2 * s] = static_cast<int16_t>(_mm_extract_epi16(w, 4));
      wi[-3 * s] = static_cast<int16_t>(_mm_extract_epi16(w, 6));
      v[a] = _mm256_add_pd(t[a], b);
      t[a] = g;
    }
  }
  for (int32_t a = 0; a < kVecs; ++a) {
    alignas(32) double tt[4], vv[4];
    _mm256_store_pd(tt, t[a]);
    _mm256_store_pd(vv, v[a]);
    for (int32_t l = 0; l < 4; ++l) {
      lane[4 * a + l] = FftCarry{static_cast<int32_t>(tt[l]), static_cast<int32_t>(vv[l])};
    }
  }
}

}  // namespace agmpi
#endif
