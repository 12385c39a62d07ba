// The vector loops of word_loops.h built for AVX2 (this file alone is compiled with
// -mavx2); apn_word_loops_avx2() decides whether they run. Everything compiled here
// comes from word_loops.h with internal linkage, so no code of this file can be linked
// in place of portable code.
#include <cstdint>

#include "apnum/apnum_words.h"
#include "apnum/word_loops.h"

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
