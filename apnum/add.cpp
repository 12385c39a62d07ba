// Signed addition and subtraction. Both reduce to adding or subtracting magnitudes
// with the operand of the smaller exponent shifted down by whole words; words that
// fall beyond the working length are dropped, so nothing is rounded.
//
// The word loops take blocks of words from the last to the first. The sums (or
// differences) of a block are made side by side, and only the carries (borrows) into
// its words then depend on each other: the carry into a word is the carry out of the
// word after it. A first guess takes each carry out from its sum alone; that misses
// only a carry passed on by a sum of radix - 1 (a difference of 0) that receives one.
// A pass over the block recomputes every carry from the guess for the word after it,
// so a cascade through d such words is settled by d passes, and a pass that changes
// nothing has found the exact carries. With random words such cascades are rare, the
// more so the larger the radix; a block that is still changing after a few passes
// (a long run of radix - 1) is carried word by word. The words are those of a plain
// carry loop from the last word to the first.
//
// The result may be the same record as either operand or both. Every word of a block
// is read before any word of the block is written, and the blocks (and the few words
// before the first whole block) go from the last word to the first, so no word still
// to be read is overwritten, also when the result lies one word further down; the
// moves run in the direction that reads a word before it is overwritten.
#include <cstdint>
#include <cstring>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"

namespace agmpi {
namespace {

// Moves z[0 .. n-2] to z[1 .. n-1] (the last word is lost) and sets z[0] = 1.
int32_t fold_carry(int32_t n, int16_t* z) {
  if (n > 1) std::memmove(z + 1, z, sizeof(int16_t) * static_cast<size_t>(n - 1));
  z[0] = 1;
  return 1;
}

// Words per block: a few vector registers' worth, and few enough that a block of random
// words at radix 10000 seldom holds a word that passes a carry on.
constexpr int32_t kBlock = 64;
// Passes that settle cascades through up to this many words before a block falls back
// to carrying word by word; at radix 10 a cascade through two or three words is common.
constexpr int32_t kPasses = 4;

// Sums of words: t = sum + carry carries out when t >= radix. The word below a block
// is stood in for by a sum that carries exactly when the block receives a carry. The
// word loops work in 16 bits throughout (radix <= 10^4, every t below 2 x 10^4), so
// that they run in 16-bit vector lanes.
struct AddWords {
  static int16_t combine(int16_t x, int16_t y) { return static_cast<int16_t>(x + y); }
  static int16_t apply(int16_t s, int16_t c) { return static_cast<int16_t>(s + c); }
  static int16_t carries(int16_t t, int16_t radix) { return t >= radix; }
  static int16_t digit(int16_t t, int16_t radix) {
    return static_cast<int16_t>(t >= radix ? t - radix : t);
  }
  static int16_t stand_in(int16_t c, int16_t radix) { return c != 0 ? radix : 0; }
  static int16_t passes_on(int16_t s, int16_t radix) {
    return s == static_cast<int16_t>(radix - 1);
  }
};

// Differences of words: t = difference - borrow borrows when t < 0.
struct SubWords {
  static int16_t combine(int16_t x, int16_t y) { return static_cast<int16_t>(x - y); }
  static int16_t apply(int16_t d, int16_t b) { return static_cast<int16_t>(d - b); }
  static int16_t carries(int16_t t, int16_t /*radix*/) { return t < 0; }
  static int16_t digit(int16_t t, int16_t radix) {
    return static_cast<int16_t>(t < 0 ? t + radix : t);
  }
  static int16_t stand_in(int16_t c, int16_t /*radix*/) { return c != 0 ? -1 : 0; }
  static int16_t passes_on(int16_t d, int16_t /*radix*/) { return d == 0; }
};

// Settles the carries c[0 .. kBlock-1] of the sums s[0 .. kBlock] (s[kBlock] and
// c[kBlock] = 0 stand for the word below). Returns false if they still change after
// kPasses passes.
template <class Op>
bool settle_carries(int16_t radix, const int16_t* s, int16_t* c) {
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    int16_t changed = 0;
    // Upward in place: c[k + 1] is read before it is renewed, so each pass takes
    // every carry from the previous guess for the word after it.
    for (int32_t k = 0; k < kBlock; ++k) {
      const int16_t v = Op::carries(Op::apply(s[k + 1], c[k + 1]), radix);
      changed = static_cast<int16_t>(changed | (v ^ c[k]));
      c[k] = v;
    }
    if (changed == 0) return true;
  }
  return false;
}

// run_block for a block where some word passes a carry on: the carries are settled
// from the guess, or carried word by word.
template <class Op>
int16_t run_block_exactly(int16_t radix, const int16_t* x, const int16_t* y, int16_t* out,
                          int16_t carry) {
  int16_t s[kBlock + 1];
  int16_t c[kBlock + 1];
  for (int32_t k = 0; k < kBlock; ++k) s[k] = Op::combine(x[k], y[k]);
  s[kBlock] = Op::stand_in(carry, radix);
  c[kBlock] = 0;
  for (int32_t k = 0; k < kBlock; ++k) c[k] = Op::carries(s[k + 1], radix);
  if (!settle_carries<Op>(radix, s, c)) {
    for (int32_t k = kBlock - 1; k >= 0; --k) {
      const int16_t t = Op::apply(s[k], carry);
      carry = Op::carries(t, radix);
      out[k] = Op::digit(t, radix);
    }
    return carry;
  }
  for (int32_t k = 0; k < kBlock; ++k) out[k] = Op::digit(Op::apply(s[k], c[k]), radix);
  return Op::carries(Op::apply(s[0], c[0]), radix);
}

// out[k] = x[k] op y[k] with carries for the kBlock words of a block, given the carry
// into its last word; returns the carry out of its first word. x[kBlock] and
// y[kBlock] must be readable; their values do not matter (they may already be
// overwritten by the result).
//
// Each word is first taken with the carry guessed from the sum after it, and the words
// go to a block of their own, so that no word of x or y is overwritten before it is
// read; the last word, guessed from x[kBlock] + y[kBlock], is made again with the
// carry given. The guesses stand unless a word that passes a carry on receives one;
// then the block is made again from x and y, which are still unchanged.
template <class Op>
int16_t run_block(int16_t radix, const int16_t* x, const int16_t* y, int16_t* out, int16_t carry) {
  int16_t o[kBlock];
  int16_t passed = 0;
  for (int32_t k = 0; k < kBlock; ++k) {
    const int16_t s = Op::combine(x[k], y[k]);
    const int16_t c = Op::carries(Op::combine(x[k + 1], y[k + 1]), radix);
    o[k] = Op::digit(Op::apply(s, c), radix);
    passed = static_cast<int16_t>(passed | (c & Op::passes_on(s, radix)));
  }
  // The last word's own term of passed may be a false alarm; the one with the carry
  // given is what counts.
  const int16_t last = Op::combine(x[kBlock - 1], y[kBlock - 1]);
  passed = static_cast<int16_t>(passed | (carry & Op::passes_on(last, radix)));
  if (passed != 0) return run_block_exactly<Op>(radix, x, y, out, carry);
  const int16_t first =
      Op::apply(Op::combine(x[0], y[0]), Op::carries(Op::combine(x[1], y[1]), radix));
  std::memcpy(out, o, sizeof o);
  out[kBlock - 1] = Op::digit(Op::apply(last, carry), radix);
  return Op::carries(first, radix);
}

// out[k] = x[k] op y[k] with carries for k = count - 1 down to 0, given the carry into
// word count - 1; returns the carry out of word 0. out may be x or y, or lie one word
// further down one of them. The last 1 .. kBlock words go word by word, so that every
// block has a word after it.
template <class Op>
int32_t run_words(int32_t count, int32_t radix, const int16_t* x, const int16_t* y, int16_t* out,
                  int32_t carry) {
  const auto r = static_cast<int16_t>(radix);
  auto c = static_cast<int16_t>(carry);
  const int32_t blocks = count > 0 ? (count - 1) / kBlock : 0;
  for (int32_t k = count - 1; k >= blocks * kBlock; --k) {
    const int16_t t = Op::apply(Op::combine(x[k], y[k]), c);
    c = Op::carries(t, r);
    out[k] = Op::digit(t, r);
  }
  for (int32_t b = blocks - 1; b >= 0; --b) {
    c = run_block<Op>(r, x + b * kBlock, y + b * kBlock, out + b * kBlock, c);
  }
  return c;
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

// The number of leading zero words of z[0 .. n-1] (n if all are zero). Whole blocks are
// tested side by side; words are never negative, so a block is zero when the OR of its
// words is.
int32_t leading_zero_words(int32_t n, const int16_t* z) {
  int32_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    int16_t any = 0;
    for (int32_t i = 0; i < kBlock; ++i) any = static_cast<int16_t>(any | z[k + i]);
    if (any != 0) break;
  }
  while (k < n && z[k] == 0) ++k;
  return k;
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
void add_magnitudes(int32_t n, int32_t radix, const ApNumber& x, const ApNumber& y, int32_t j,
                    int32_t sign, ApNumber& r) {
  const int32_t exponent = x.exponent;
  const int32_t carry = apn_mag_add(n, radix, j, x.words, y.words, r.words);
  r.sign = sign;
  r.exponent = exponent + carry;
}

// r = a + b for operands of opposite signs, as the difference of their magnitudes.
void sub_magnitudes(int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b, int32_t b_sign,
                    ApNumber& r) {
  const Header ha{a.sign, a.exponent};
  const Header hb{b_sign, b.exponent};
  const int64_t d = int64_t{ha.exponent} - hb.exponent;
  const int32_t e = ha.exponent > hb.exponent ? ha.exponent : hb.exponent;
  const int32_t q = apn_mag_compare(n, a, b);
  const int32_t j = word_shift(n, d);
  const int32_t k = q >= 0 ? apn_mag_sub(n, radix, j, a.words, b.words, r.words)
                           : apn_mag_sub(n, radix, j, b.words, a.words, r.words);
  if (k >= n) {
    r.sign = 0;
    r.exponent = 0;
    return;
  }
  r.sign = ha.sign * q;
  r.exponent = e - k;
}

// r = a + b_sign x |b|: addition and subtraction differ only in the sign given to b.
void add_signed(int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b, int32_t b_sign,
                ApNumber& r) {
  const int32_t s = a.sign * b_sign;
  if (s > 0) {
    if (a.exponent >= b.exponent) {
      add_magnitudes(n, radix, a, b, word_shift(n, int64_t{a.exponent} - b.exponent), a.sign, r);
    } else {
      add_magnitudes(n, radix, b, a, word_shift(n, int64_t{a.exponent} - b.exponent), a.sign, r);
    }
  } else if (s < 0) {
    sub_magnitudes(n, radix, a, b, b_sign, r);
  } else {
    // One operand or both are zero: the zero has all words 0 and exponent 0, so the
    // plain word sum and exponent sum give the other operand.
    const int32_t sign = a.sign + b_sign;
    const int32_t exponent = a.exponent + b.exponent;
    apn_mag_add(n, radix, 0, a.words, b.words, r.words);
    r.sign = sign;
    r.exponent = sign == 0 ? 0 : exponent;
  }
}

}  // namespace

int32_t apn_mag_add_general(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                            int16_t* z) {
  if (j > n) j = n;
  const int32_t carry = run_words<AddWords>(n - j, radix, x + j, y, z + j, 0);
  return carry_through(j, radix, x, z, carry) ? fold_carry(n, z) : 0;
}

int32_t apn_mag_add(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                    int16_t* z) {
  if (j != 0 || n < 1 || x[0] + y[0] < radix) return apn_mag_add_general(n, radix, j, x, y, z);
  // The carry out of words[0] is certain, so each sum goes straight to its place one
  // word further down; the sum of the last words only gives its carry. Every block of
  // sums is read before its words are written one place down, over words of sums
  // already made.
  const int32_t carry = x[n - 1] + y[n - 1] >= radix;
  run_words<AddWords>(n - 1, radix, x, y, z + 1, carry);
  z[0] = 1;
  return 1;
}

int32_t apn_mag_sub(int32_t n, int32_t radix, int32_t j, const int16_t* x, const int16_t* y,
                    int16_t* z) {
  if (j > n) j = n;
  const int32_t borrow = run_words<SubWords>(n - j, radix, x + j, y, z + j, 0);
  borrow_through(j, radix, x, z, borrow);
  const int32_t k = leading_zero_words(n, z);
  if (k > 0 && k < n) {
    // Toward the front: z[i + k] is read before z[i] is overwritten.
    std::memmove(z, z + k, sizeof(int16_t) * static_cast<size_t>(n - k));
    std::memset(z + (n - k), 0, sizeof(int16_t) * static_cast<size_t>(k));
  }
  return k;
}

void apn_add(int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b, ApNumber& r) {
  add_signed(n, radix, a, b, b.sign, r);
}

void apn_sub(int32_t n, int32_t radix, const ApNumber& a, const ApNumber& b, ApNumber& r) {
  add_signed(n, radix, a, b, -b.sign, r);
}

}  // namespace agmpi
