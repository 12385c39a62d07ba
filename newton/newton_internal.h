// Helpers shared by the Newton steps and the head-and-tail products; internal to the
// layer and its tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "apnum/apnum.h"

namespace agmpi {

// The length at which the half-size quantities of a step (the residual, the
// correction, Z of the square root) are carried: e/2 + 2 when m = e + 2.
inline int32_t newton_half_length(int32_t m, int32_t h) {
  return std::max(m / 2 + 1, m - h);
}

// Index of the first non-zero word of x from word `from` up to word count - 1, or
// count when there is none. A tail handed to apn_to_fft must start at a non-zero word:
// its lead (the header's) carries the sign of the product.
inline int32_t newton_first_nonzero(int32_t from, int32_t count, const ApNumber& x) {
  int32_t i = from;
  while (i < count && x.words[i] == 0) ++i;
  return i;
}

// Zeroes words from .. to - 1 of x. A number converted back at a short length keeps
// its old words beyond that length; before it is read at a longer length they must
// be zero, because a zero number's words, and words that the alignment of a sum does
// not push out, are added as they stand.
inline void newton_clear_words(int32_t from, int32_t to, ApNumber& x) {
  for (int32_t k = from; k < to; ++k) x.words[k] = 0;
}

// x += q units of word len - 1 of x, rounded to whole units, for a positive x in normal
// form over len words. A carry out of the first word or a borrow that empties it moves the
// words by one and keeps the normal form. Only a correction below half a unit of word 0
// (and 2^52 units, so that its units are exact) is made; anything larger would be no
// small correction of x. Returns whether x was changed that way.
bool newton_add_units(int32_t len, int32_t radix, ApNumber& x, double q);

}  // namespace agmpi
