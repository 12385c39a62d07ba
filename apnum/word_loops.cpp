// The portable build of the vector loops, and the choice of build for each call: the
// AVX2 build where the engine names it, which exists on x86-64 only.
#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"
// clang-format off
#include "simd/target_portable_begin.h"
#include "apnum/word_loops.h"
// clang-format on

namespace agmpi {

#if defined(__x86_64__)
#define AGMPI_APNUM_TAKE_AVX2(call) \
  if (engine.isa == Isa::avx2) return call
#else
#define AGMPI_APNUM_TAKE_AVX2(call) static_cast<void>(engine)
#endif

int32_t apn_sum_words(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                      const int16_t* y, int16_t* out, int32_t carry) {
  AGMPI_APNUM_TAKE_AVX2(apn_sum_words_avx2(count, radix, x, y, out, carry));
  return run_words<AddWords>(count, radix, x, y, out, carry);
}

int32_t apn_difference_words(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                             const int16_t* y, int16_t* out, int32_t carry) {
  AGMPI_APNUM_TAKE_AVX2(apn_difference_words_avx2(count, radix, x, y, out, carry));
  return run_words<SubWords>(count, radix, x, y, out, carry);
}

int16_t apn_halve_words(const Engine& engine, int32_t count, int32_t radix, int16_t before,
                        const int16_t* w, int16_t* r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(count >= 0);
  AGMPI_APNUM_TAKE_AVX2(apn_halve_words_avx2(count, radix, before, w, r));
  return halve_words(count, static_cast<int16_t>(radix / 2), before, w, r);
}

double apn_product_words(const Engine& engine, int32_t n, const int16_t* a, int16_t* r,
                         double radix, double m) {
  AGMPI_CHECK(apn_radix_supported(static_cast<long long>(radix)));
  // Above the radix a word's product no longer splits into two words.
  AGMPI_CHECK(m >= 0.0 && m <= radix);
  AGMPI_APNUM_TAKE_AVX2(apn_product_words_avx2(n, a, r, radix, m));
  return product_words_split(n, a, r, radix, m);
}

int32_t apn_leading_zero_words(const Engine& engine, int32_t n, const int16_t* z) {
  AGMPI_APNUM_TAKE_AVX2(apn_leading_zero_words_avx2(n, z));
  return leading_zero_words(n, z);
}

int32_t apn_first_difference(const Engine& engine, int32_t n, const int16_t* x, const int16_t* y) {
  AGMPI_APNUM_TAKE_AVX2(apn_first_difference_avx2(n, x, y));
  return first_difference(n, x, y);
}

}  // namespace agmpi

#undef AGMPI_APNUM_TAKE_AVX2

#include "simd/target_end.h"
