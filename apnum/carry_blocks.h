// Sums and differences of word arrays in blocks that vectorize, for the number
// operations that end in adding or subtracting words with carries.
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
// Everything here has internal linkage, so that a file built for another instruction
// set gets its own copy and no copy can stand in for another at link time.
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

}  // namespace
}  // namespace agmpi
