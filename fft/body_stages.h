// The stages of the FFT body: the first step of a DFT or an odd block of n >= 64 doubles,
// its twiddle factors computed as it goes, whole or in the parts that workers share.
//
// A pass of a stage takes the index pair j, j+1 in one vector per quarter and its mirror
// pair Q-j-1, Q-j in another; the tail pairs Q/2 - 1 with Q/2 and index 0 with Q/2 + 1, so
// no index is left to scalar code. Each computed factor serves two indices, j and Q - j,
// whose factors differ by an exchange of components (and a sign for the cubed ones).
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

#include "fft/body_butterflies.h"
#include "fft/body_twiddles.h"

namespace agmpi::fft_body {
namespace {

// ---- Loads and stores of lane pairs ----

// The two lanes of a butterfly are values lo and hi: hi = lo + 1 except for the pair
// (0, Q/2 + 1) that the tail of a stage takes (Split).
template <bool Conj, bool Split>
[[gnu::always_inline]] inline V4 load_lanes(const double* x, int32_t lo, int32_t hi) {
  const V4 v = Split ? simd::join(simd::load2(x + 2 * lo), simd::load2(x + 2 * hi))
                     : simd::load4(x + 2 * lo);
  return Conj ? simd::conjugate(v) : v;
}
template <bool Split>
[[gnu::always_inline]] inline void store_lanes(double* x, int32_t lo, int32_t hi, V4 v) {
  if constexpr (Split) {
    simd::store2(x + 2 * lo, simd::low(v));
    simd::store2(x + 2 * hi, simd::high(v));
  } else {
    simd::store4(x + 2 * lo, v);
  }
}

// Lanes lo and hi of the four quarters of a stage's block, as a butterfly takes them: read
// by the stage's own load, stored in place.
template <class Stage, bool Split>
struct StageLanes {
  const Stage& stage;
  int32_t lo, hi;
  [[gnu::always_inline]] V4 get(int32_t k) const {
    return stage.template load<Split>(lo + k * stage.Q, hi + k * stage.Q);
  }
  [[gnu::always_inline]] void put(int32_t k, V4 v) const {
    store_lanes<Split>(stage.x, lo + k * stage.Q, hi + k * stage.Q, v);
  }
};

// ---- The order of a stage ----

// Visits the indices of a stage of Q values per quarter: passes over j, j+1 and their
// mirrors, in runs of 64 reseeded from the library; then the tail (0, Q/2 - 1, Q/2 and
// Q/2 + 1). Each pass advances the sequences twice: to j+1 before it, to j+2 after.
//
// visit_part takes the runs seeded at the indices J in [first, last) (the run J + 1 ..
// J + 64 and its mirrors), first a multiple of 64, last a multiple of 64 or Q/2, and the
// tail with the part that ends at Q/2: the tail's factors continue the recurrence of the
// last run. Every run but the first starts from the library's values, so each index sees
// the same factors, rounded the same way, whatever parts the stage is cut into; the parts
// touch disjoint indices.
template <class Stage>
[[gnu::always_inline]] inline void visit_part(int32_t Q, int32_t first, int32_t last,
                                              Stage& stage) {
  const int32_t half = Q / 2;
  for (int32_t run = first + 1; run <= half - 2 && run <= last; run += kRun) {
    if (run > 1) stage.reseed(run - 1);
    const int32_t end = run + kRun - 1 < half - 2 ? run + kRun - 1 : half - 2;
    for (int32_t j = run; j + 1 <= end; j += 2) {
      stage.advance();
      stage.at_pair(j);
      stage.advance();
    }
  }
  if (last == half) stage.at_tail();
}
template <class Stage>
[[gnu::always_inline]] inline void visit(int32_t Q, Stage& stage) {
  visit_part(Q, 0, Q / 2, stage);
}

template <class Stage>
[[gnu::always_inline]] inline void run_with_length(int32_t n, double* block) {
  Stage stage(n, block);
  visit(n / 8, stage);
}

// Up to 1024 doubles a stage is a single run of the recurrence, and these stages are by
// far the most frequent (every block ends in them); with the length a constant the
// compiler evaluates their seeds, sine and cosine included, once when it builds them,
// instead of a library call at every block. The stages of 2048 and 4096 doubles (two and
// four runs) are taken the same way: at the shortest transforms the library calls are a
// few percent of the time.
template <class Stage>
void run_stage(int32_t n, double* block) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 64);
  switch (n) {
    case 64:
      return run_with_length<Stage>(64, block);
    case 128:
      return run_with_length<Stage>(128, block);
    case 256:
      return run_with_length<Stage>(256, block);
    case 512:
      return run_with_length<Stage>(512, block);
    case 1024:
      return run_with_length<Stage>(1024, block);
    case 2048:
      return run_with_length<Stage>(2048, block);
    case 4096:
      return run_with_length<Stage>(4096, block);
    default:
      return run_with_length<Stage>(n, block);
  }
}

// ---- The DFT stage ----
//
// The DFT butterfly (fft/body_butterflies.h) on every index pair, w = exp(2 pi i/P).
// Conj reads the block conjugated: the sign flip is exact and everything after it is the
// same, so the result is the stage of a conjugated copy.

// ZeroTail: the complex values from index zero_from on are zero and are not read (the
// first stage of a forward transform whose input ends in zeros); each load then gives
// exactly the values that reading those zeros would give.
template <bool Conj, bool ZeroTail = false>
struct DftStage {
  double* x;
  int32_t Q;
  int32_t zero_from = 0;
  double h;
  Seed seed;
  // (w^k, w^3k) for k = j-1 (previous) and j (current), each component repeated over
  // its lane: the recurrence runs on the factors in the form the products take, so that
  // no step needs a shuffle.
  Tw prev, cur;
  V4 mult;  // (m1, m1, m3, m3)

  DftStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 4)),
        seed(h + h),
        prev(split(pack({1.0, 0.0}, {1.0, 0.0}))),
        cur(split(pack(seed.w, cube(seed.w)))),
        mult(simd::set4(seed.m1, seed.m1, seed.m3, seed.m3)) {}

  [[gnu::always_inline]] void reseed(int32_t J) {
    const Cx wj = unit(static_cast<double>(2 * J) * h);
    const Cx wj1 = seed.next(wj);
    prev = split(pack(wj, cube(wj)));
    cur = split(pack(wj1, cube(wj1)));
  }
  [[gnu::always_inline]] void advance() { leapfrog(prev, cur, mult); }

  // Values lo and hi (lo < hi), each read or, past zero_from, zero.
  template <bool Split>
  [[gnu::always_inline]] V4 read(int32_t lo, int32_t hi) const {
    if constexpr (ZeroTail) {
      if (lo >= zero_from) return simd::splat(0.0);
      if (hi >= zero_from) return simd::join(simd::load2(x + 2 * lo), simd::low(simd::splat(0.0)));
    }
    return load_lanes<Conj, Split>(x, lo, hi);
  }
  // Each input has two uses in the butterfly; held in a register it is read once
  // (simd::in_register).
  template <bool Split>
  [[gnu::always_inline]] V4 load(int32_t lo, int32_t hi) const {
    return simd::in_register(read<Split>(lo, hi));
  }

  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw f1, Tw f3) {
    dft_butterfly<Neg3>(StageLanes<DftStage, Split>{*this, lo, hi}, f1, f3);
  }
  [[gnu::always_inline]] void at_pair(int32_t j) {
    const Tw f1 = low_low(prev, cur), f3 = high_high(prev, cur);
    butterfly<false>(j, j + 1, f1, f3);
    butterfly<true>(Q - j - 1, Q - j, mirrored(f1), mirrored(f3));
  }
  // Q/2 - 1 with the current factors and Q/2 with w^(Q/2) = (Cm, Cm), w^(3Q/2) =
  // (-Cm, Cm), Cm the cosine of one more step (the recurrence's value, not the constant:
  // it may differ in the last place); then 0 (factors 1) with the mirror Q/2 + 1 of
  // Q/2 - 1.
  [[gnu::always_inline]] void at_tail() {
    const int32_t half = Q / 2;
    const V4 cm = simd::dup_first(leapfrog_next(prev, cur, mult).re);
    const V4 now = joined(cur);
    const V4 f1 = simd::low_high(now, cm);
    const V4 f3 = simd::low_high(simd::swap_lanes(now), simd::negate_even(cm));
    butterfly<false>(half - 1, half, split(f1), split(f3));
    const V4 one = simd::set4(1.0, 0.0, 1.0, 0.0), s = simd::swap_parts(now);
    butterfly<false, true>(0, half + 1, split(simd::low_low(one, s)),
                           split(simd::low_high(one, -s)));
  }
};

// ---- The odd stage ----
//
// The odd butterfly (fft/body_butterflies.h) on every index pair, w = exp(i pi/P).

struct OddStage {
  double* x;
  int32_t Q;
  double h;
  Seed seed;
  V4 prev1, cur1;  // (w^k, omega w^k) for k = j-1 and j
  V4 prev3, cur3;  // (w^3k, omega^3 w^3k)
  V4 mult1, mult3;

  OddStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 2)),
        seed(h + h),
        prev1(pack({1.0, 0.0}, omega1({1.0, 0.0}))),
        cur1(pack(seed.w, omega1(seed.w))),
        prev3(pack({1.0, 0.0}, omega3({1.0, 0.0}))),
        cur3(pack(cube(seed.w), omega3(cube(seed.w)))),
        mult1(simd::set4(-seed.m1, seed.m1, -seed.m1, seed.m1)),
        mult3(simd::set4(-seed.m3, seed.m3, -seed.m3, seed.m3)) {}

  [[gnu::always_inline]] void reseed(int32_t J) {
    const Cx wj = unit(static_cast<double>(2 * J) * h);
    const Cx wj1 = seed.next(wj);
    prev1 = pack(wj, omega1(wj));
    cur1 = pack(wj1, omega1(wj1));
    prev3 = pack(cube(wj), omega3(cube(wj)));
    cur3 = pack(cube(wj1), omega3(cube(wj1)));
  }
  [[gnu::always_inline]] void advance() {
    leapfrog(prev1, cur1, mult1);
    leapfrog(prev3, cur3, mult3);
  }

  template <bool Split>
  [[gnu::always_inline]] V4 load(int32_t lo, int32_t hi) const {
    return load_lanes<false, Split>(x, lo, hi);
  }

  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw fa, Tw fb, Tw fc, Tw fd) {
    odd_butterfly<Neg3>(StageLanes<OddStage, Split>{*this, lo, hi}, fa, fb, fc, fd);
  }
  [[gnu::always_inline]] void at_pair(int32_t j) {
    const Tw fa = split(simd::low_low(prev1, cur1)), fb = split(simd::high_high(prev1, cur1));
    const Tw fc = split(simd::low_low(prev3, cur3)), fd = split(simd::high_high(prev3, cur3));
    butterfly<false>(j, j + 1, fa, fb, fc, fd);
    butterfly<true>(Q - j - 1, Q - j, mirrored(fb), mirrored(fa), mirrored(fd), mirrored(fc));
  }
  // Q/2 - 1 with the current factors and Q/2 with wm = w^(Q/2) from one more step and
  // omega wm = w^(3Q/2) = (Sm, Cm), omega^3 w^(3Q/2) = -wm; then 0 (factors 1, omega, 1,
  // omega^3) with the mirror Q/2 + 1 of Q/2 - 1.
  [[gnu::always_inline]] void at_tail() {
    const int32_t half = Q / 2;
    const V4 wm = leapfrog_next(prev1, cur1, mult1), wm_swapped = simd::swap_parts(wm);
    butterfly<false>(half - 1, half, split(simd::low_low(cur1, wm)),
                     split(simd::high_low(cur1, wm_swapped)),
                     split(simd::low_low(cur3, wm_swapped)), split(simd::high_low(cur3, -wm)));
    const V4 one = simd::set4(1.0, 0.0, 1.0, 0.0);
    const V4 s1 = simd::swap_parts(cur1), s3 = -simd::swap_parts(cur3);
    butterfly<false, true>(
        0, half + 1, split(simd::low_high(one, s1)), split(simd::low_low(simd::splat(kR), s1)),
        split(simd::low_high(one, s3)), split(simd::low_low(simd::set4(-kR, kR, -kR, kR), s3)));
  }
};

void stage_dft(int32_t n, double* block) {
  run_stage<DftStage<false>>(n, block);
}
void stage_dft_conj(int32_t n, double* block) {
  run_stage<DftStage<true>>(n, block);
}
void stage_odd(int32_t n, double* block) {
  run_stage<OddStage>(n, block);
}

// A part of a stage (visit_part) at lengths n >= 8192, where the whole stage, too,
// computes its seeds at run time: the parts of any cut give the whole stage bit for bit.
// A stage with a zero tail (DftStage<false, true>) takes zero_from.
template <class Stage>
void run_stage_part(int32_t n, int32_t first, int32_t last, double* block, int32_t zero_from = 0) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 8192 && zero_from >= 0);
  [[maybe_unused]] const int32_t half = n / 16;
  AGMPI_CHECK(first >= 0 && first % kRun == 0 && first <= last && last <= half);
  AGMPI_CHECK(last % kRun == 0 || last == half);
  Stage stage(n, block);
  if constexpr (requires { stage.zero_from; }) stage.zero_from = zero_from;
  visit_part(n / 8, first, last, stage);
}

void stage_dft_part(int32_t n, int32_t first, int32_t last, double* block) {
  run_stage_part<DftStage<false>>(n, first, last, block);
}
// The same on a block whose complex values from zero_from on are zero, not read.
void stage_dft_zero_tail_part(int32_t n, int32_t first, int32_t last, int32_t zero_from,
                              double* block) {
  run_stage_part<DftStage<false, true>>(n, first, last, block, zero_from);
}
void stage_dft_conj_part(int32_t n, int32_t first, int32_t last, double* block) {
  run_stage_part<DftStage<true>>(n, first, last, block);
}
void stage_odd_part(int32_t n, int32_t first, int32_t last, double* block) {
  run_stage_part<OddStage>(n, first, last, block);
}

}  // namespace
}  // namespace agmpi::fft_body
