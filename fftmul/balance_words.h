// The word loops of apn_to_fft's balancing, written once as loops for the vectorizer and
// compiled once per build: include it only between simd/target_*_begin.h and
// simd/target_end.h. Everything here has internal linkage.
#pragma once

#include "fftmul/balance.h"

namespace agmpi {
namespace {

// Adds the sum of w[from .. to] to words and the count of those of half or more to
// carries. The blocks keep the 32-bit partial sums from overflowing, so that the inner
// loops vectorize; a loop that also balanced the words would not.
void sum_words(const int16_t* w, int32_t from, int32_t to, int32_t half, int64_t& words,
               int64_t& carries) {
  constexpr int32_t kSumBlock = 1 << 16;  // 2^16 words of at most 9999 stay below 2^31
  for (int32_t lo = from; lo <= to; lo += kSumBlock) {
    const int32_t hi = std::min(to, lo + kSumBlock - 1);
    int32_t block_words = 0;
    int32_t block_carries = 0;
    for (int32_t i = lo; i <= hi; ++i) {
      block_words += w[i];
      block_carries += w[i] >= half ? 1 : 0;
    }
    words += block_words;
    carries += block_carries;
  }
}

// Elements lo .. hi from each word's own carry (the carry into a word of half - 1
// counted as none), their words' sum and the carry into the part.
void balance_part(int32_t last, int32_t radix, const int16_t* w, double* el, MulBalancePart& p) {
  const int32_t half = radix / 2;
  p.words = 0;
  p.carries = 0;
  p.carry_in = 0;
  p.out = 0;
  if (p.lo > p.hi) return;
  int32_t top = p.hi;
  if (p.hi == last) {  // the last word has no carry from below
    el[last] = static_cast<double>(w[last] - (w[last] >= half ? radix : 0));
    --top;
  }
  for (int32_t i = p.lo; i <= top; ++i) {
    const int32_t own = w[i] >= half ? radix : 0;
    const int32_t below = w[i + 1] >= half ? 1 : 0;
    el[i] = static_cast<double>(w[i] + below - own);
  }
  sum_words(w, p.lo, p.hi, half, p.words, p.carries);
  int32_t i = p.hi + 1;
  while (i <= last && w[i] == half - 1) ++i;
  p.carry_in = i <= last && w[i] >= half ? 1 : 0;
}

// Puts right the words of half - 1 of part p that a carry enters, from word hi up. Word
// hi + 1 belongs to the next part, which leaves element hi alone; if that word is
// half - 1 and a carry enters it, the carry out of it is put into element hi here. Adds
// the carries made to p.carries, and sets p.out.
void fix_part(int32_t last, int32_t radix, const int16_t* w, double* el, MulBalancePart& p) {
  const int32_t half = radix / 2;
  if (p.lo > p.hi) return;
  if (p.hi < last && p.carry_in && w[p.hi + 1] == half - 1) el[p.hi] += 1.0;
  constexpr int32_t kBlock = 64;
  int32_t seen = p.hi + 1;  // the last word of half - 1 looked at, and the carry out of it
  int32_t seen_carry = p.carry_in;
  for (int32_t top = p.hi; top >= p.lo; top -= kBlock) {
    const int32_t lo = std::max(p.lo, top - kBlock + 1);
    int32_t any = 0;
    for (int32_t i = lo; i <= top; ++i) any |= w[i] == half - 1 ? 1 : 0;
    if (!any) continue;
    for (int32_t q = top; q >= lo; --q) {
      if (w[q] != half - 1) continue;
      int32_t carry_in = 0;
      if (q + 1 == seen) {
        carry_in = seen_carry;
      } else if (q < last) {
        carry_in = w[q + 1] >= half ? 1 : 0;
      }
      if (carry_in) {
        el[q] = static_cast<double>(half - radix);
        if (q > p.lo) el[q - 1] += 1.0;
        ++p.carries;
      }
      seen = q;
      seen_carry = carry_in;
    }
  }
  // A word lo of half - 1 was the last one looked at.
  p.out = w[p.lo] == half - 1 ? seen_carry : (w[p.lo] >= half ? 1 : 0);
}

// Both passes over one part.
[[gnu::always_inline]] inline void balance_build(int32_t last, int32_t radix, const int16_t* w,
                                                 double* el, MulBalancePart& p) {
  balance_part(last, radix, w, el, p);
  fix_part(last, radix, w, el, p);
}

}  // namespace
}  // namespace agmpi
