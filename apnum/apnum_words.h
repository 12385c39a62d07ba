// Word loops behind the operations of apnum.h. They are internal to the number
// subsystem; they are declared here so that the tests can reach them.
#pragma once

#include <cstdint>

#include "apnum/apnum.h"
#include "run/engine.h"
#include "run/split.h"

namespace agmpi {

// z = x + (y shifted right by j words) over n words; returns the carry out of
// words[0] (0 or 1), already folded into z by moving z one word down.
int32_t apn_mag_add(const Engine& engine, int32_t n, int32_t radix, int32_t j, const int16_t* x,
                    const int16_t* y, int16_t* z);
// apn_mag_add without its shortcut for a certain carry out of words[0]; the tests hold
// the two against each other.
int32_t apn_mag_add_general(const Engine& engine, int32_t n, int32_t radix, int32_t j,
                            const int16_t* x, const int16_t* y, int16_t* z);
// z = x - (y shifted right by j words), x >= shifted y, then moved up over its leading
// zero words; returns the number k of zero words removed (n when the difference is 0).
int32_t apn_mag_sub(const Engine& engine, int32_t n, int32_t radix, int32_t j, const int16_t* x,
                    const int16_t* y, int16_t* z);

// r = a x m over n words for m >= 0 (sets r_exponent; the sign is the caller's).
// r_words may be a_words.
void apn_mul_small_words(const Engine& engine, int32_t n, int32_t a_exponent,
                         const int16_t* a_words, int32_t& r_exponent, int16_t* r_words,
                         double radix, double m);
// r = a / m over n words for m >= 1 and a non-zero in normal form (sets r_exponent; the
// sign is the caller's). r_words may be a_words.
void apn_div_small_words(int32_t n, int32_t a_exponent, const int16_t* a_words, int32_t& r_exponent,
                         int16_t* r_words, double radix, double m);
// Its two steps: the head brings words down until the partial dividend reaches m, writes
// r_words[0] and r_exponent, and gives the offset s (quotient word k takes dividend word
// s + k, zero from n on) and the remainder rho after word 0; the body makes count
// quotient words r[j] from the remainder rho before the first, quotient word j taking
// dividend word w[j] (0 from j = words on), and returns the remainder after the last.
// Every remainder is exact: the one before quotient word k is the dividend's words
// before s + k, as an integer, modulo m.
struct DivHead {
  int32_t s;
  double rho;
};
DivHead apn_div_small_head(int32_t n, int32_t a_exponent, const int16_t* a_words,
                           int32_t& r_exponent, int16_t* r_words, double radix, double m);
double apn_div_small_body(const int16_t* w, int32_t words, int16_t* r, int32_t count, double rho,
                          double radix, double m);

// The carried loops shared among the engine's workers (shared_words.cpp), by the terms
// kApnSplit of the one policy (run/split.h): from kSplitWords words on, and with a pool
// of more than one worker, the words are cut into one segment per worker of at least
// kSegmentWords words; below that, or where the result overlaps an operand other than
// as listed, everything runs on the calling thread. The words are those of one thread in
// every case. A word costs the loops a few operations, far less than a coefficient costs
// a product, so a pass must be that much longer before handing it out pays: from 2^16
// words a shared sum or halving takes about half the time of the calling thread alone,
// at 2^15 it saves too little to be worth the threads' wake-ups. One segment per worker,
// not kSplitPartsPerWorker: every word costs the same, so the segments finish together
// without spare ones, and each segment adds to the calling thread's share its edge words
// before the tasks and its carry fix-up after them; the least segment keeps those a small
// part of the segment's words, and at 2^16 words still gives every one of 15 workers a
// segment.
constexpr int32_t kSplitWords = 1 << 16;
constexpr int32_t kSegmentWords = 1 << 12;
inline constexpr SplitRule kApnSplit{
    .shared_from = kSplitWords, .per_worker = 1, .least_part = kSegmentWords};
// The number of segments count words are cut into (1: the calling thread alone).
int32_t apn_word_segments(const Engine& engine, int32_t count);
// apn_sum_words and apn_difference_words shared; out may be x or y or lie one word
// further down one of them.
int32_t apn_sum_words_shared(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                             const int16_t* y, int16_t* out, int32_t carry);
int32_t apn_difference_words_shared(const Engine& engine, int32_t count, int32_t radix,
                                    const int16_t* x, const int16_t* y, int16_t* out,
                                    int32_t carry);
// apn_div_small_words shared; r_words may be a_words.
void apn_div_small_words_shared(const Engine& engine, int32_t n, int32_t a_exponent,
                                const int16_t* a_words, int32_t& r_exponent, int16_t* r_words,
                                double radix, double m);
// apn_leading_zero_words and apn_first_difference shared: the first kSplitWords words
// on the calling thread (where the answer mostly lies), the rest in segments whose
// earliest hit is the answer.
int32_t apn_leading_zero_words_shared(const Engine& engine, int32_t n, const int16_t* z);
int32_t apn_first_difference_shared(const Engine& engine, int32_t n, const int16_t* x,
                                    const int16_t* y);
// z[0 .. n-k-1] = z[k .. n-1] and z[n-k .. n-1] = 0 for 0 < k < n (a number's words moved
// to the front over k leading zeros), shared in stripes of k words once k reaches
// kSplitWords: each stripe reads the one after it, which no task writes meanwhile.
void apn_move_words_to_front(const Engine& engine, int32_t n, int32_t k, int16_t* z);
// apn_halve_words shared; r may be w or lie one word before it.
int16_t apn_halve_words_shared(const Engine& engine, int32_t count, int32_t radix, int16_t before,
                               const int16_t* w, int16_t* r);
// The words of a x m over n words for any 0 <= m < 2^31 (apn_product_words up to the
// radix, a word-by-word carry above it); returns the carry out of word 0. r may be a.
double apn_product_words_shared(const Engine& engine, int32_t n, const int16_t* a, int16_t* r,
                                double radix, double m);

// The vector loops behind the operations above (word_loops.h), in a portable build and,
// on x86-64, a build for AVX2. Each call below takes the AVX2 build when engine.isa is
// Isa::avx2, and the portable build otherwise.
// out[k] = x[k] + y[k] (apn_sum_words) or x[k] - y[k] (apn_difference_words) with
// carries (borrows) for k = count - 1 down to 0, given the carry into word count - 1;
// returns the carry out of word 0. out may be x or y, or lie one word further down one
// of them.
int32_t apn_sum_words(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                      const int16_t* y, int16_t* out, int32_t carry);
int32_t apn_difference_words(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                             const int16_t* y, int16_t* out, int32_t carry);
// r[i] = half of w[i] with the remainder of the word before it (the parity of before for
// i = 0) for i below count; returns w[count - 1] (before when count = 0). r may be w or
// lie one word before it.
int16_t apn_halve_words(const Engine& engine, int32_t count, int32_t radix, int16_t before,
                        const int16_t* w, int16_t* r);
// The words of a x m over n words for 0 <= m <= radix; returns the carry out of word 0.
// r may be a.
double apn_product_words(const Engine& engine, int32_t n, const int16_t* a, int16_t* r,
                         double radix, double m);
// The number of leading zero words of z[0 .. n-1], n if all are zero.
int32_t apn_leading_zero_words(const Engine& engine, int32_t n, const int16_t* z);
// The index of the first word where x and y differ, n if they agree in all n.
int32_t apn_first_difference(const Engine& engine, int32_t n, const int16_t* x, const int16_t* y);

// The AVX2 build of the same loops, defined on x86-64 only.
int32_t apn_sum_words_avx2(int32_t count, int32_t radix, const int16_t* x, const int16_t* y,
                           int16_t* out, int32_t carry);
int32_t apn_difference_words_avx2(int32_t count, int32_t radix, const int16_t* x, const int16_t* y,
                                  int16_t* out, int32_t carry);
int16_t apn_halve_words_avx2(int32_t count, int32_t radix, int16_t before, const int16_t* w,
                             int16_t* r);
double apn_product_words_avx2(int32_t n, const int16_t* a, int16_t* r, double radix, double m);
int32_t apn_leading_zero_words_avx2(int32_t n, const int16_t* z);
int32_t apn_first_difference_avx2(int32_t n, const int16_t* x, const int16_t* y);

}  // namespace agmpi
