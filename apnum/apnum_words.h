// Word loops behind the operations of apnum.h. They are internal to the number
// subsystem; they are declared here so that the tests can reach them.
#pragma once

#include <cstdint>

namespace agmpi {

// z = x + (y shifted right by j words) over n words; returns the carry out of
// words[0] (0 or 1), already folded into z by moving z one word down.
int32_t apn_mag_add(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                    int16_t* z);
// apn_mag_add without its shortcut for a certain carry out of words[0]; the tests hold
// the two against each other.
int32_t apn_mag_add_general(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                            int16_t* z);
// z = x - (y shifted right by j words), x >= shifted y, then moved up over its leading
// zero words; returns the number k of zero words removed (n when the difference is 0).
int32_t apn_mag_sub(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                    int16_t* z);

// r = a x m over n words for m >= 0 (sets r_exponent; the sign is the caller's).
// r_words may be a_words.
void apn_mul_small_words(int32_t n, int32_t a_exponent, const int16_t* a_words, int32_t& r_exponent,
                         int16_t* r_words, double radix, double m);
// r = a / m over n words for m >= 1 and a non-zero in normal form (sets r_exponent; the
// sign is the caller's). r_words may be a_words.
void apn_div_small_words(int32_t n, int32_t a_exponent, const int16_t* a_words, int32_t& r_exponent,
                         int16_t* r_words, double radix, double m);

}  // namespace agmpi
