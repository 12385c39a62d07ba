// The balancing of apn_to_fft's words into the array's elements, one part of the words
// at a time, built once per instruction set (balance_words.h); only apn_to_fft uses it.
#pragma once

#include <cstdint>

namespace agmpi {

// Balanced digits of the words w[2 .. last] into el[2 .. last] (the array's data; el[0]
// and el[1] are the caller's, the second word is never balanced): a
// word v (plus the carry from below) of half or more becomes v - R and carries one into
// the element above. Whether a word carries depends on the word alone, except for a word
// of half - 1, which carries exactly when the carry into it does. So the elements are
// made first from each word's own carry, in one loop the compiler vectorizes, and then
// the runs of half - 1 that a carry enters are put right.
//
// The words are cut into parts that the workers balance at the same time. A run of
// half - 1 may cross from one part into the next, so each part finds the carry that
// enters it by looking at the words below it up to the first not half - 1: one or two
// words in any number but the rare one with long runs of half - 1, where it costs a
// part at most one look at each word below it. Element values and sums are integers, so
// any cut gives the same bits.
struct MulBalancePart {
  int32_t lo;  // the part's words lo .. hi; empty when lo > hi
  int32_t hi;
  int64_t words;     // the sum of its words
  int64_t carries;   // the carries out of its words
  int32_t carry_in;  // the carry into word hi, from the words below it
  int32_t out;       // the carry out of word lo, into the word above the part
};

// Elements lo .. hi of part p, its words' sum and carries and the carry out of it: the
// balancing of one part in each build, the same bits in every build.
void fftmul_balance_part_portable(int32_t last, int32_t radix, const int16_t* w, double* el,
                                  MulBalancePart& p);
#if defined(__x86_64__)
void fftmul_balance_part_avx2(int32_t last, int32_t radix, const int16_t* w, double* el,
                              MulBalancePart& p);
#endif

}  // namespace agmpi
