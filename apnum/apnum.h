// Multiple-precision floating-point numbers in a power-of-ten radix.
//
// An ApNumber is sign x sum(words[i] x radix^(exponent - i)), i = 0 .. n-1, where n
// is the working length passed to every operation. The record does not know its own
// length: the caller owns the word storage and every operation touches words[0] ..
// words[n-1] only.
//
// Normal form: a non-zero number has 1 <= words[0] < radix; zero is sign 0,
// exponent 0 and all words 0 (all three matter, see apn_add).
//
// Aliasing: the result may be the same record as any operand in every operation of
// this header. Nothing here allocates.
#pragma once

#include <cstdint>

#include "run/engine.h"

namespace agmpi {

// Whether radix is one of the digit-word bases.
constexpr bool apn_radix_supported(long long radix) {
  return radix == 10 || radix == 100 || radix == 1000 || radix == 10000;
}

struct ApNumber {
  int32_t sign;      // -1, 0 or +1
  int32_t exponent;  // power of radix that weights words[0]; counts words
  int16_t* words;    // digit words, most significant first, each 0 .. radix-1
};

// x = 0 over n words (with n <= 0 only the header fields).
void apn_zero(int32_t n, int32_t radix, ApNumber& x);
// x = 1 over n words.
void apn_one(int32_t n, int32_t radix, ApNumber& x);
// Rounds x in place to its first k words, half up on words[k] alone.
void apn_round(int32_t n, int32_t radix, int32_t k, ApNumber& x);
// Sign of |a| - |b| for two non-zero numbers in normal form.
int32_t apn_mag_compare(const Engine& engine, int32_t n, const ApNumber& a, const ApNumber& b);

// r = a + b and r = a - b, truncated to n words.
void apn_add(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b,
             ApNumber& r);
void apn_sub(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b,
             ApNumber& r);

// r = a x m, truncated to n words; m is a 32-bit integer other than INT32_MIN.
void apn_mul_small(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, int32_t m,
                   ApNumber& r);
// r = a / m, truncated to n words. Returns -1 (r untouched) when m = 0, else 0.
int32_t apn_div_small(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, int32_t m,
                      ApNumber& r);
// r = a / 2.
void apn_halve(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, ApNumber& r);

// x = the decimal literal in text (blanks, sign, digits with one point, exponent
// e/E/d/D), truncated to n words.
void apn_from_text(int32_t n, int32_t digits_per_word, const char* text, ApNumber& x);
// Writes the mantissa form "d.ddd...e<exp>" of the first count words of x; the words'
// digits are shared out among the engine's workers as the word loops' are.
void apn_to_text(const Engine& engine, int32_t count, int32_t digits_per_word, const ApNumber& x,
                 char* buffer);
// Bytes that apn_to_text needs for count words, terminating zero included.
int64_t apn_text_size(int64_t count, int32_t digits_per_word);

}  // namespace agmpi
