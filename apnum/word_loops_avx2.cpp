// The vector loops of word_loops.h built for AVX2 through the compiler's target pragma;
// the portable dispatch in word_loops.cpp runs them where the engine names avx2. The
// loops come from word_loops.h with internal linkage, and the standard headers are
// included before the pragma, so no code built here for AVX2 can be linked in place of
// portable code; the entry points below are the only names this file exports.
#if defined(__x86_64__)

#include "apnum/apnum_words.h"
// clang-format off
#include "simd/target_avx2_begin.h"
#include "apnum/word_loops.h"
// clang-format on

namespace agmpi {

int32_t apn_sum_words_avx2(int32_t count, int32_t radix, const int16_t* x, const int16_t* y,
                           int16_t* out, int32_t carry) {
  return run_words<AddWords>(count, radix, x, y, out, carry);
}

int32_t apn_difference_words_avx2(int32_t count, int32_t radix, const int16_t* x, const int16_t* y,
                                  int16_t* out, int32_t carry) {
  return run_words<SubWords>(count, radix, x, y, out, carry);
}

int16_t apn_halve_words_avx2(int32_t count, int32_t radix, int16_t before, const int16_t* w,
                             int16_t* r) {
  return halve_words(count, static_cast<int16_t>(radix / 2), before, w, r);
}

double apn_product_words_avx2(int32_t n, const int16_t* a, int16_t* r, double radix, double m) {
  return product_words_split(n, a, r, radix, m);
}

int32_t apn_leading_zero_words_avx2(int32_t n, const int16_t* z) {
  return leading_zero_words(n, z);
}

int32_t apn_first_difference_avx2(int32_t n, const int16_t* x, const int16_t* y) {
  return first_difference(n, x, y);
}

}  // namespace agmpi

#include "simd/target_end.h"

#endif  // defined(__x86_64__)
