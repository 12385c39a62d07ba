// The vector loops of the number layer: sums and differences with carries, halving,
// products by a small factor and the scans for leading zero words and first
// differences. word_loops.cpp builds them for every processor, word_loops_avx2.cpp for
// AVX2; apnum_words.h declares both builds.
//
// The word loops take blocks of words from the last to the first. The sums (or
// differences) of a block are made side by side, and only the carries (borrows) into
// its words then depend on each other: the carry into a word is the carry out of the
// word after it. A first guess takes each carry out from its sum alone; that misses
// only a carry passed on by a sum of radix - 1 (a difference of 0) that receives one.
// A block without such a word is done with the guess. Otherwise a pass over the block
// recomputes every carry from the guess for the word after it, so a cascade through d
// such words is settled by d passes, and a pass that changes nothing has found the
// exact carries. With random words such blocks are rare, the more so the larger the
// radix; a block that is still changing after a few passes (a long run of radix - 1)
// is carried word by word. The words are those of a plain carry loop from the last
// word to the first.
//
// Everything here has internal linkage, so that each build gets its own copy and no
// copy built for AVX2 can stand in for a portable one at link time. Nothing here may
// call a function with external linkage that is defined inline elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

namespace agmpi {
namespace {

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
// then the block is made again from x and y, which are still unchanged. Forced inline:
// left a call of its own from its two users, it slows both word loops.
template <class Op>
[[gnu::always_inline]] inline int16_t run_block(int16_t radix, const int16_t* x, const int16_t* y,
                                                int16_t* out, int16_t carry) {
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

// a x m = hi x radix + lo with lo < radix, by the serial loop's steps without a carry.
// The conversions truncate: the values are positive.
inline void split_product(double radix, double R, double m, int16_t a, int16_t& lo, int16_t& hi) {
  const double g = a * m + 0.5;
  const auto h = static_cast<int32_t>(g * R);
  lo = static_cast<int16_t>(static_cast<int32_t>(g - h * radix));
  hi = static_cast<int16_t>(h);
}

// The words of a x m over n words for 0 <= m <= radix, with the carry out of word 0
// returned, as a serial carry loop makes them. With m <= radix, hi < m <= radix as
// well, so word i of the product is lo(a[i]) + hi(a[i + 1]), below 2 radix, plus a carry of 0 or 1
// from the word after it: a sum of words as in run_block. The parts of a block are made side by
// side and summed there; the hi of the word after a block comes from the block made before it. The
// carry out of word 0 is hi(a[0]) plus the carry out of the sums.
inline double product_words_split(int32_t n, const int16_t* a, int16_t* r, double radix, double m) {
  const double R = 1.0 / radix;
  const auto rad = static_cast<int16_t>(radix);
  const int32_t blocks = n > 0 ? (n - 1) / kBlock : 0;
  int16_t carry = 0;
  int16_t hi_after = 0;
  for (int32_t k = n - 1; k >= blocks * kBlock; --k) {
    int16_t lo, hi;
    split_product(radix, R, m, a[k], lo, hi);
    const int16_t t = AddWords::apply(AddWords::combine(lo, hi_after), carry);
    carry = AddWords::carries(t, rad);
    r[k] = AddWords::digit(t, rad);
    hi_after = hi;
  }
  for (int32_t b = blocks - 1; b >= 0; --b) {
    // The block's words are all read into lo and hi before r is written; run_block
    // reads lo[kBlock] and hi[kBlock + 1] but does not use them.
    int16_t lo[kBlock + 1];
    int16_t hi[kBlock + 2];
    const int16_t* w = a + b * kBlock;
    for (int32_t k = 0; k < kBlock; ++k) split_product(radix, R, m, w[k], lo[k], hi[k]);
    lo[kBlock] = 0;
    hi[kBlock] = hi_after;
    hi[kBlock + 1] = 0;
    hi_after = hi[0];
    carry = run_block<AddWords>(rad, lo, hi + 1, r + b * kBlock, carry);
  }
  return hi_after + carry;
}

// All bits set in the first word of a block, clear elsewhere: a mask that the vector
// lanes can load, where a test of the word's index would be made in 32-bit lanes.
constexpr int16_t kFirstWord[kBlock] = {-1};

// Half of the word t that receives the remainder of the word before it.
inline int16_t halve_word(int16_t half, int16_t before, int16_t t) {
  return static_cast<int16_t>((t >> 1) + (before & 1) * half);
}

// r[k] = half of w[k] with the remainder of w[k - 1] (of before for k = 0) over
// kBlock words; returns w[kBlock - 1]. w[-1] must be readable, its value
// does not matter (it may already be overwritten by the result). The halves go to a
// block of their own, since r may lie over w or one word before it.
inline int16_t halve_block(int16_t half, int16_t before, const int16_t* w, int16_t* r) {
  int16_t o[kBlock];
  for (int32_t k = 0; k < kBlock; ++k) {
    const auto previous =
        static_cast<int16_t>((w[k - 1] & ~kFirstWord[k]) | (before & kFirstWord[k]));
    o[k] = halve_word(half, previous, w[k]);
  }
  const int16_t last = w[kBlock - 1];
  std::memcpy(r, o, sizeof o);
  return last;
}

// r[i] = half of w[i] with the remainder of w[i - 1] (of before for i = 0) for i below
// count; returns the last word read (before when count = 0). Word 0 goes alone, so
// that every block has a word before it. r may be w or lie one word before it.
inline int16_t halve_words(int32_t count, int16_t half, int16_t before, const int16_t* w,
                           int16_t* r) {
  int32_t i = 0;
  if (count > 0) {
    const int16_t t = w[0];
    r[0] = halve_word(half, before, t);
    before = t;
    i = 1;
  }
  for (; i + kBlock <= count; i += kBlock) {
    before = halve_block(half, before, w + i, r + i);
  }
  for (; i < count; ++i) {
    const int16_t t = w[i];
    r[i] = halve_word(half, before, t);
    before = t;
  }
  return before;
}

// The number of leading zero words of z[0 .. n-1] (n if all are zero). Whole blocks are
// tested side by side; words are never negative, so a block is zero when the OR of its
// words is.
inline int32_t leading_zero_words(int32_t n, const int16_t* z) {
  int32_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    int16_t any = 0;
    for (int32_t i = 0; i < kBlock; ++i) any = static_cast<int16_t>(any | z[k + i]);
    if (any != 0) break;
  }
  while (k < n && z[k] == 0) ++k;
  return k;
}

// The index of the first word where x and y differ, n if they agree in all n.
inline int32_t first_difference(int32_t n, const int16_t* x, const int16_t* y) {
  int32_t i = 0;
  // Whole blocks first: two blocks agree when the OR of their words' XORs is 0. Numbers
  // near each other agree in long runs (the residual of a square root step).
  for (; i + kBlock <= n; i += kBlock) {
    int16_t differs = 0;
    for (int32_t k = 0; k < kBlock; ++k) {
      differs = static_cast<int16_t>(differs | (x[i + k] ^ y[i + k]));
    }
    if (differs != 0) break;
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

}  // namespace
}  // namespace agmpi
