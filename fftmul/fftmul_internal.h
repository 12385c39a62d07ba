// Pieces of the FFT multiplication that only fftmul, its tests and its bench use: the
// twiddle generator of the fused split / pointwise / merge pass and the carry chain that
// turns a convolution back into digit words.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fftmul/fftmul.h"
#include "run/engine.h"
#include "run/pool.h"
#include "run/split.h"

namespace agmpi {

// fftmul's terms for sharing its passes over all words among the engine's workers
// (run/split.h): shared from transform length 2^14 on, in parts of at least 2^10
// coefficients. From 2^14 on the conversions and the check, shared, end sooner than on
// the calling thread alone, which the Newton steps of that length then gain; at 2^13
// they end later, since a pass is then little longer than its hand-off and the misses on
// the data another core just wrote. The least part keeps the short passes to a few
// workers, which are sooner handed the pass and waited for than all of them, and the
// serial fix of the carry chain, a rerun at the top of every part, short beside the
// chain. Whatever the split, every pass computes exactly what one worker computes: the
// parts are cut so that each value comes from the same operations on the same operands.
inline constexpr SplitRule kMulSplit{.shared_from = 1 << 14, .least_part = 1 << 10};

// The parts of a pass at transform length N.
inline int32_t fftmul_parts(const Engine& engine, int32_t N) {
  return split_parts(engine, N, kMulSplit);
}

// The double nearest to pi; the twiddle angles are multiples of pi / N in this value.
inline constexpr double kMulPi = 3.141592653589793;

// Number of steps of a walk between two direct evaluations of sine and cosine.
inline constexpr int32_t kMulTwiddleBlock = 128;

// The twiddle pair of bin k, 0 < k < N/4, at its offset j = 2k (in doubles, natural
// order) is wr = 0.5 - 0.5 sin(pi j / N), wi = 0.5 cos(pi j / N). At N = m 2^k (m = 3, 5
// or 7) the pass walks the bins of one residue r of k modulo m at a time, each going up:
// k = r, r + m, r + 2m, ... (from m for r = 0) to below N/4, so that the offset rises by
// 2m a step; at m = 1 the one walk goes down, k = N/4 - 1, N/4 - 2, ... to 1. Sine and
// cosine are evaluated once at m theta, theta = pi / N, and once per block of 128 steps
// of a walk (at its first offset going up, at the one before it going down); within a
// block the pair moves by the exact identities
//   wr(j + 2m) = wr(j - 2m) - K wi(j),  wi(j + 2m) = wi(j - 2m) - K (0.5 - wr(j)),
// K = 2 sin(2 m theta), read from right to left going down. The recurrence carries an
// error along at its own size (the roots of its characteristic equation lie on the unit
// circle, K < 2), so each step adds the rounding of two sums below 1: within 128 steps
// of a direct evaluation every pair stays within 1.8e-15 of its value, below the
// transforms' own error, while one sine and cosine per 128 bins costs little beside the
// bins. The walks at m > 1 go up because the lowest bins weigh most: the digits'
// spectrum, and so the split values a twiddle multiplies, falls as 1/k, and a square's
// as 1/k^2, so the pass's round-off is mostly that of the twiddles of the first few
// bins, which a walk going up meets just after a direct evaluation and a walk going
// down after the most steps of its last block; going up, the pass's twiddles leave the
// self-test's value as exact ones would. At m = 1, where that share is smaller beside
// the transform's, going up lowers the value at some lengths and raises it at others,
// so the one walk goes down. Blocks do not depend on each other, so the pass runs two
// of them side by side: the recurrence is a chain of dependent multiply-adds, and two
// chains overlap.

// Whether the walks at stride m go up.
inline constexpr bool fftmul_walk_up(int32_t m) {
  return m > 1;
}

// The offset's change from one step of a walk to the next.
inline constexpr int32_t fftmul_walk_step(int32_t m) {
  return fftmul_walk_up(m) ? 2 * m : -2 * m;
}

// Constants of one transform length and walk stride m, from one sine and cosine.
struct MulTwiddleSeed {
  double theta;
  double s1;  // sin m theta
  double c1;  // cos m theta
  double c2;  // cos 2m theta
  double s2;  // the sine of the angle a step adds: sin 2m theta going up, - going down
  double k;   // -2 s2, the multiplier of a step
};

inline MulTwiddleSeed fftmul_twiddle_seed(int32_t N, int32_t m) {
  MulTwiddleSeed s;
  s.theta = kMulPi / static_cast<double>(N);
  s.s1 = std::sin(m * s.theta);
  s.c1 = std::cos(m * s.theta);
  s.c2 = 1.0 - s.s1 * s.s1 - s.s1 * s.s1;
  s.s2 = s.c1 * s.s1 + s.c1 * s.s1;
  if (!fftmul_walk_up(m)) s.s2 = -s.s2;
  s.k = -(s.s2 + s.s2);
  return s;
}

// The pair at the current offset, as the pass reads it, and the state that moves it: the
// recurrence runs on e = w - b, b the block's first pair, which it carries unrounded (e
// is only as large as the pair's move within the block, so its sums round far below a
// last place of w); each pair is b + e, rounded once, and enters the next step as the
// current value, where its rounding counts only times K. So a pair strays from the
// exact one by its own rounding and the block's start, not by the roundings of the steps
// before it. T is double, or a vector type holding the pairs of several blocks lane by
// lane.
template <class T>
struct MulTwiddle {
  T wr;
  T wi;
  T er;  // w - b at the current offset
  T ei;
  T er_prev;  // and at the offset before it (2m higher)
  T ei_prev;
  T br;  // b, the block's first pair
  T bi;
};

// The states of two blocks in the lanes of a vector V, a's in the first.
template <class V>
inline MulTwiddle<V> fftmul_twiddle_lanes(const MulTwiddle<double>& a,
                                          const MulTwiddle<double>& c) {
  MulTwiddle<V> w;
  w.wr = V{a.wr, c.wr};
  w.wi = V{a.wi, c.wi};
  w.er = V{a.er, c.er};
  w.ei = V{a.ei, c.ei};
  w.er_prev = V{a.er_prev, c.er_prev};
  w.ei_prev = V{a.ei_prev, c.ei_prev};
  w.br = V{a.br, c.br};
  w.bi = V{a.bi, c.bi};
  return w;
}

// The steps of the walk of residue r at N = m 2^k, and its blocks.
inline int32_t fftmul_walk_steps(int32_t N, int32_t m, int32_t r) {
  return N / (4 * m) - (r == 0 ? 1 : 0);
}

inline int32_t fftmul_twiddle_blocks(int32_t N, int32_t m, int32_t r) {
  return (fftmul_walk_steps(N, m, r) + kMulTwiddleBlock - 1) / kMulTwiddleBlock;
}

// The offset of block b's first bin, the one before it, and the steps of the block.
inline int32_t fftmul_twiddle_block_first(int32_t N, int32_t m, int32_t r, int32_t b) {
  const int32_t walk_first = fftmul_walk_up(m) ? 2 * (r == 0 ? m : r) : N / 2 - 2;
  return walk_first + kMulTwiddleBlock * fftmul_walk_step(m) * b;
}

// The offset one step before block b's first.
inline int32_t fftmul_twiddle_block_before(int32_t N, int32_t m, int32_t r, int32_t b) {
  return fftmul_twiddle_block_first(N, m, r, b) - fftmul_walk_step(m);
}

inline int32_t fftmul_twiddle_block_pairs(int32_t N, int32_t m, int32_t r, int32_t b) {
  return std::min(kMulTwiddleBlock, fftmul_walk_steps(N, m, r) - kMulTwiddleBlock * b);
}

// The state at a block's start from its first pair (wr, wi) and the one before (pr, pi);
// the differences of the two are exact, being of doubles this close.
inline MulTwiddle<double> fftmul_twiddle_from(double wr, double wi, double pr, double pi) {
  return {wr, wi, 0.0, 0.0, pr - wr, pi - wi, wr, wi};
}

// The pair for block b's first offset and for the offset before it, from one call of
// sine and cosine, and the other turned from it by the step's angle: going up, at the
// first, so that the bins that weigh most come straight from sine and cosine; going
// down, at the offset before, which for the first block is N/2 with the pair (0, 0),
// the first then from m theta. The offset before the first block of a walk of r > 0
// going up is negative, where the formulas hold as well.
inline MulTwiddle<double> fftmul_twiddle_block_start(const MulTwiddleSeed& s, int32_t N, int32_t m,
                                                     int32_t r, int32_t b) {
  const bool up = fftmul_walk_up(m);
  const int32_t j0 =
      up ? fftmul_twiddle_block_first(N, m, r, b) : fftmul_twiddle_block_before(N, m, r, b);
  if (2 * j0 == N) return fftmul_twiddle_from(s.s1 * s.s1, s.c1 * s.s1, 0.0, 0.0);
  const double phi = static_cast<double>(j0) * s.theta;
  const double hs = 0.5 * std::sin(phi);
  const double hc = 0.5 * std::cos(phi);
  const double t = up ? -s.s2 : s.s2;  // the sine of the turn from j0 to the other offset
  const double wr = 0.5 - s.c2 * hs - t * hc;
  const double wi = s.c2 * hc - t * hs;
  if (up) return fftmul_twiddle_from(0.5 - hs, hc, wr, wi);
  return fftmul_twiddle_from(wr, wi, 0.5 - hs, hc);
}

// One step of a walk.
template <class T>
inline void fftmul_twiddle_advance(double k, MulTwiddle<T>& w) {
  const T er_next = k * w.wi + w.er_prev;
  const T ei_next = k * (0.5 - w.wr) + w.ei_prev;
  w.er_prev = w.er;
  w.ei_prev = w.ei;
  w.er = er_next;
  w.ei = ei_next;
  w.wr = w.br + w.er;
  w.wi = w.bi + w.ei;
}

// State of the carry chain between two coefficients: v goes into the word formed next,
// t into the word above that.
struct MulCarry {
  int32_t t;
  int32_t v;
};

inline bool operator==(MulCarry a, MulCarry b) {
  return a.t == b.t && a.v == b.v;
}

// Constants of the carry chain at one radix and transform length.
struct MulChainScale {
  double radix;           // R
  double inv_radix;       // 1/R
  double half_inv_radix;  // 1/2R
  double radix_sq;        // R^2, exact
  double inv_r2;          // 1/R^2, correctly rounded
  double scale;           // 2/N, undoes the N/2 growth of the transform pair
  double bound;           // the largest |c s| a product can have, (N/2 + 17) R^2, below 2^51
};

MulChainScale fftmul_chain_scale(int32_t radix, int32_t N);

// The check of every coefficient of a product, in units of c s: (a) c s is finite and
// within the bound, (b) its distance d from the nearest integer, taken from the
// coefficient alone, (c) the sum of the rounded coefficients modulo 2^64, which the
// conversion holds against the product of the operands' digit sums. The conversion
// checks all N + 1 coefficients, also those its words do not need, so that (c) holds
// for every product. (b) watches the margin of the rounding; (a) and (c) catch faults
// that (b) cannot see, since a coefficient pushed past one half rounds to a wrong
// integer and looks as close to one as any other.
struct MulCheck {
  double distance;       // the largest d
  bool out_of_range;     // some c s failed (a)
  uint64_t sum;          // the rounded coefficients' sum
  double largest = 0.0;  // the largest |c s| of those out of range (a NaN as infinite)
};

// Adding 1.5 x 2^52 rounds a double of magnitude below 2^51 to an integer (to nearest,
// ties to even) and leaves that integer in the low bits of the sum's representation.
inline constexpr double kMulRoundShift = 0x1.8p52;

inline uint64_t fftmul_bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Checks (a), (b) and (c) of one coefficient into chk: what the checks of the builds
// compute, one coefficient at a time.
inline void fftmul_check(const MulChainScale& k, double c, MulCheck& chk) {
  const double cs = c * k.scale;
  if (!(std::fabs(cs) <= k.bound)) {
    chk.out_of_range = true;
    return;
  }
  const double shifted = cs + kMulRoundShift;
  chk.distance = std::max(chk.distance, std::fabs(cs - (shifted - kMulRoundShift)));
  chk.sum += fftmul_bits(shifted) - fftmul_bits(kMulRoundShift);
}

// The chain rounds each coefficient first and then splits integers, so that its only
// rounding is that of c s itself, the one the product check measures: c s is the nearest
// double to the coefficient, and the nearest integer to it is what the product takes.
// c is within the range check's bound, below 2^51, where adding 1.5 x 2^52 rounds.
inline double fftmul_chain_nearest(const MulChainScale& k, double c) {
  return (c * k.scale + kMulRoundShift) - kMulRoundShift;
}

// One step of the chain on the integer X, a rounded coefficient: X plus the incoming
// carry becomes the next word, and st the carries for the words above. Writing
// X + v = g R^2 + b R + word, every step is exact: g is the quotient by R^2 from the
// correctly rounded 1/R^2, whose error times |X + v| < 2^52 stays below one, taken one
// lower so that the remainder X + v - g R^2 is an integer in [0, 2R^2] for either sign
// (an exact product and difference of integers below 2^53); b is the quotient of that
// remainder by R, read half a unit of 1/R above it, where no rounding reaches the next
// integer; the word is the rest, in [0, R). Only g can be negative, and |g| stays within
// int32_t since X does within the bound.
inline int32_t fftmul_chain_split(const MulChainScale& k, double X, MulCarry& st) {
  const double x = X + st.v;
  const int32_t g = static_cast<int32_t>(x * k.inv_r2) - 1;
  const double rem = x - g * k.radix_sq;
  const int32_t b = static_cast<int32_t>(rem * k.inv_radix + k.half_inv_radix);
  st.v = st.t + b;
  st.t = g;
  return static_cast<int32_t>(rem - b * k.radix);
}

// The word of coefficient c (in transform scale), as the products write it.
inline int32_t fftmul_chain_step(const MulChainScale& k, double c, MulCarry& st) {
  return fftmul_chain_split(k, fftmul_chain_nearest(k, c), st);
}

// The fix of one segment of the chain, c[hi], c[hi - 1], .., c[lo], that ran from a
// guessed state, zero carries, beside the segments above it. The chain's state is all a
// step takes besides its coefficient, so from where the true chain, rerun from the true
// incoming state truth, meets the state of the guessed run, every step of the guessed
// run is the true one. The rerun goes beside the guessed run again until the two states
// agree, for least steps at least, or to the segment's end; step(p, truth) takes the
// true chain over c[p] and does with that step what the caller does (writes the word,
// measures it). Returns the steps run (hi - lo + 1 where the states never agreed before
// the end); truth is then the true state after them. The lanes of the carry chain, its
// parts across workers and the lanes of the round-off self-test are all fixed by this.
template <class Step>
inline int32_t fftmul_chain_rerun(const MulChainScale& k, const double* c, int32_t hi, int32_t lo,
                                  int32_t least, MulCarry& truth, Step&& step) {
  MulCarry guess{0, 0};
  int32_t p = hi;
  for (; p >= lo && (hi - p < least || !(guess == truth)); --p) {
    step(p, truth);
    fftmul_chain_step(k, c[p], guess);
  }
  return hi - p;
}

// Runs the chain from the state st over the coefficients c[i], i = count - 1 down to 0,
// writing words[i]; returns the state after the last step. lanes > 1 lets the range be
// cut into up to that many segments (4 or 8, and 12 in the AVX2 build) that run side by
// side from guessed states and are then corrected from the true carries; words and
// state come out as with a single lane. Every c[i] must have passed the range check.
MulCarry fftmul_carry_chain(const Engine& engine, const MulChainScale& k, const double* c,
                            int16_t* words, int32_t count, MulCarry st, int32_t lanes);

// fftmul_carry_chain cut into parts (at most kSplitMaxParts) that the engine's workers run
// at the same time, each as fftmul_carry_chain with up to lanes lanes, the top one from
// st and the others from zero carries; then one pass, in order from the top, reruns
// each part from its true incoming state until that meets the state of its guessed run.
// Words and state come out as with one part.
MulCarry fftmul_carry_chain_parts(const Engine& engine, const MulChainScale& k, const double* c,
                                  int16_t* words, int32_t count, MulCarry st, int32_t lanes,
                                  int32_t parts);

// Checks c[0 .. count - 1] into chk, as fftmul_check does one by one, in one pass over
// them before anything converts them; the coefficients that fail the range check are
// then set to 0, and the distance and the sum added to chk are those of the coefficients
// as they are left, so that they do not depend on how the range is cut.
void fftmul_check_coefficients(const Engine& engine, const MulChainScale& k, double* c,
                               int32_t count, MulCheck& chk);

// The same check with the coefficients cut into parts that the engine's workers check
// at the same time; chk comes out as from one part.
void fftmul_check_coefficients_parts(const Engine& engine, const MulChainScale& k, double* c,
                                     int32_t count, MulCheck& chk, int32_t parts);

// The side-by-side lanes of one build, four to a vector, vecs = 1 .. 3 vectors: lane l
// (0 <= l < 4 vecs) does the coefficients i = top - l seg - step, step = 0 .. seg - 1,
// from the state in lane[l], and leaves its state there; the words and states are
// those of fftmul_chain_step. And the pass of fftmul_check_coefficients in each build.
inline constexpr int32_t kMulChainMaxVecs = 3;
void fftmul_chain_lanes_portable(const MulChainScale& k, const double* c, int16_t* words,
                                 int32_t top, int32_t seg, int32_t vecs, MulCarry* lane);
void fftmul_check_portable(const MulChainScale& k, const double* c, int32_t count, MulCheck& chk);
#if defined(__x86_64__)
void fftmul_chain_lanes_avx2(const MulChainScale& k, const double* c, int16_t* words, int32_t top,
                             int32_t seg, int32_t vecs, MulCarry* lane);
void fftmul_check_avx2(const MulChainScale& k, const double* c, int32_t count, MulCheck& chk);
#endif

// The largest distance from an integer of a scaled coefficient of a square's
// convolution, D as fft_square leaves it (the self-test reads its pattern's square): the
// distance of c s from the integer the chain takes, over coefficients 1 .. N.
double fft_error_measure(const Engine& engine, int32_t radix, int32_t N, FftArray D);

// The fused pass of fft_square (on A), of fft_multiply (A kept, the product into B) or of
// fft_multiply_add_kept (A kept, B a transform, the sum into S) alone: what the bench
// times per bin. It reads and writes the arrays as that operation's pass does, whatever
// they hold, and neither checks nor sets their states.
enum class MulPass { kSquare, kMultiply, kMultiplyAddKept };
void fftmul_pass(const Engine& engine, int32_t N, MulPass kind, FftArray A, FftArray B, FftArray S);

}  // namespace agmpi
