// Signed addition and subtraction. Both reduce to adding or subtracting magnitudes
// with the operand of the smaller exponent shifted down by whole words; words that
// fall beyond the working length are dropped, so nothing is rounded.
//
// The word loops are those of word_loops.h, shared among the engine's workers on long
// numbers (shared_words.cpp); the carry into the words of the larger operand alone
// stops at the first word below radix - 1 (a borrow at the first word above 0), and the
// rest of them is moved as a block.
//
// The result may be the same record as either operand or both. Every word of a block
// is read before any word of the block is written, and the words go from the last to
// the first (the last few one by one, then the blocks), so no word still to be read is
// overwritten, also when the result lies one word further down; the moves run in the
// direction that reads a word before it is overwritten.
#include <cstdint>
#include <cstring>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"

namespace agmpi {
namespace {

// Moves z[0 .. n-2] to z[1 .. n-1] (the last word is lost) and sets z[0] = 1.
int32_t fold_carry(int32_t n, int16_t* z) {
  if (n > 1) std::memmove(z + 1, z, sizeof(int16_t) * static_cast<size_t>(n - 1));
  z[0] = 1;
  return 1;
}

// z[0 .. count-1] = x[0 .. count-1]; nothing moves when z is x.
void copy_words(int32_t count, const int16_t* x, int16_t* z) {
  if (count > 0 && z != x) std::memmove(z, x, sizeof(int16_t) * static_cast<size_t>(count));
}

// z[0 .. j-1] = x[0 .. j-1] plus a carry into x[j-1]; returns the carry out of word 0.
// A carry passes on only through words of radix - 1, so the words before the last one
// it reaches are copied.
int32_t carry_through(int32_t j, int32_t radix, const int16_t* x, int16_t* z, int32_t carry) {
  int32_t i = j;
  while (carry != 0 && i > 0) {
    --i;
    carry = x[i] == radix - 1;
    z[i] = static_cast<int16_t>(carry != 0 ? 0 : x[i] + 1);
  }
  copy_words(i, x, z);
  return carry;
}

// z[0 .. j-1] = x[0 .. j-1] less a borrow from x[j-1]; the borrow passes on only through
// words of 0. x is not smaller than what is subtracted, so no borrow leaves word 0.
void borrow_through(int32_t j, int32_t radix, const int16_t* x, int16_t* z, int32_t borrow) {
  int32_t i = j;
  while (borrow != 0 && i > 0) {
    --i;
    borrow = x[i] == 0;
    z[i] = static_cast<int16_t>(borrow != 0 ? radix - 1 : x[i] - 1);
  }
  copy_words(i, x, z);
}

// Shift of the smaller operand in words, at most n (then it contributes nothing).
int32_t word_shift(int32_t n, int64_t d) {
  if (d < 0) d = -d;
  return d > n ? n : static_cast<int32_t>(d);
}

struct Header {
  int32_t sign;
  int32_t exponent;
};

// r = x + y (x with the larger exponent, both of the same sign).
void add_magnitudes(const Engine& engine, int32_t n, int32_t radix, const ApNumber& x,
                    const ApNumber& y, int32_t j, int32_t sign, ApNumber& r) {
  const int32_t exponent = x.exponent;
  const int32_t carry = apn_mag_add(engine, n, radix, j, x.words, y.words, r.words);
  r.sign = sign;
  r.exponent = exponent + carry;
}

// r = a + b for operands of opposite signs, as the difference of their magnitudes.
void sub_magnitudes(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a,
                    const ApNumber& b, int32_t b_sign, ApNumber& r) {
  const Header ha{a.sign, a.exponent};
  const Header hb{b_sign, b.exponent};
  const int64_t d = int64_t{ha.exponent} - hb.exponent;
  const int32_t e = ha.exponent > hb.exponent ? ha.exponent : hb.exponent;
  const int32_t q = apn_mag_compare(engine, n, a, b);
  const int32_t j = word_shift(n, d);
  const int32_t k = q >= 0 ? apn_mag_sub(engine, n, radix, j, a.words, b.words, r.words)
                           : apn_mag_sub(engine, n, radix, j, b.words, a.words, r.words);
  if (k >= n) {
    r.sign = 0;
    r.exponent = 0;
    return;
  }
  r.sign = ha.sign * q;
  r.exponent = e - k;
}

// r = a + b_sign x |b|: addition and subtraction differ only in the sign given to b.
void add_signed(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a,
                const ApNumber& b, int32_t b_sign, ApNumber& r) {
  const int32_t s = a.sign * b_sign;
  if (s > 0) {
    if (a.exponent >= b.exponent) {
      add_magnitudes(engine, n, radix, a, b, word_shift(n, int64_t{a.exponent} - b.exponent),
                     a.sign, r);
    } else {
      add_magnitudes(engine, n, radix, b, a, word_shift(n, int64_t{a.exponent} - b.exponent),
                     a.sign, r);
    }
  } else if (s < 0) {
    sub_magnitudes(engine, n, radix, a, b, b_sign, r);
  } else {
    // One operand or both are zero: the zero has all words 0 and exponent 0, so the
    // plain word sum and exponent sum give the other operand.
    const int32_t sign = a.sign + b_sign;
    const int32_t exponent = a.exponent + b.exponent;
    apn_mag_add(engine, n, radix, 0, a.words, b.words, r.words);
    r.sign = sign;
    r.exponent = sign == 0 ? 0 : exponent;
  }
}

}  // namespace

int32_t apn_mag_add_general(const Engine& engine, int32_t n, int32_t radix, int32_t j,
                            const int16_t* x, const int16_t* y, int16_t* z) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && j >= 0);
  if (j > n) j = n;
  const int32_t carry = apn_sum_words_shared(engine, n - j, radix, x + j, y, z + j, 0);
  return carry_through(j, radix, x, z, carry) ? fold_carry(n, z) : 0;
}

int32_t apn_mag_add(const Engine& engine, int32_t n, int32_t radix, int32_t j, const int16_t* x,
                    const int16_t* y, int16_t* z) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && j >= 0);
  if (j != 0 || n < 1 || x[0] + y[0] < radix)
    return apn_mag_add_general(engine, n, radix, j, x, y, z);
  // The carry out of words[0] is certain, so each sum goes straight to its place one
  // word further down; the sum of the last words only gives its carry. Every block of
  // sums is read before its words are written one place down, over words of sums
  // already made.
  const int32_t carry = x[n - 1] + y[n - 1] >= radix;
  apn_sum_words_shared(engine, n - 1, radix, x, y, z + 1, carry);
  z[0] = 1;
  return 1;
}

int32_t apn_mag_sub(const Engine& engine, int32_t n, int32_t radix, int32_t j, const int16_t* x,
                    const int16_t* y, int16_t* z) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && j >= 0);
  if (j > n) j = n;
  const int32_t borrow = apn_difference_words_shared(engine, n - j, radix, x + j, y, z + j, 0);
  borrow_through(j, radix, x, z, borrow);
  const int32_t k = apn_leading_zero_words_shared(engine, n, z);
  if (k > 0 && k < n) apn_move_words_to_front(engine, n, k, z);
  return k;
}

void apn_add(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b,
             ApNumber& r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  add_signed(engine, n, radix, a, b, b.sign, r);
}

void apn_sub(const Engine& engine, int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b,
             ApNumber& r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  add_signed(engine, n, radix, a, b, -b.sign, r);
}

}  // namespace agmpi
