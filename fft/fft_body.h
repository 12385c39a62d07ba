// The FFT engine written once over simd::V4, compiled once per build.
//
// A source includes this after simd/target_*_begin.h and simd/vec.h; everything here has
// internal linkage, and the source hands out the operations through an FftOps table
// (fft/fft_internal.h). In the AVX2 build a V4 is one 256-bit register, in the portable
// build two SSE2 (or NEON) registers.
//
// A V4 holds two complex values. A pass of a stage takes the index pair j, j+1 in one
// vector per quarter and its mirror pair Q-j-1, Q-j in another; the tail pairs Q/2 - 1
// with Q/2 and index 0 with Q/2 + 1, so no index is left to scalar code. Twiddle factors
// are made as they are needed: sine and cosine from the library once per run of 64
// indices, the leapfrog recurrence
//   w^(k+1) = w^(k-1) + 2 sin(theta) * i * w^k
// (exact in exact arithmetic) in between, and each computed factor serves two indices,
// j and Q - j, whose factors differ by an exchange of components (and a sign for the
// cubed ones). The seeds are scalar code, the same in both builds; the recurrence and the
// products round as simd::fma does, once in the AVX2 build and twice in the portable
// one, so the two builds agree to rounding error, not bit for bit.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

namespace agmpi::fft_body {
namespace {

using simd::V4;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kR = 0.7071067811865476;  // cos(pi/4)
constexpr int32_t kRun = 64;               // indices between two library calls

// ---- Complex arithmetic on two values at once ----

// a + i*b and a - i*b; the sign changes are exact, one rounding per element.
[[gnu::always_inline]] inline V4 add_i(V4 a, V4 b) {
  return simd::sub_add(a, simd::swap_parts(b));
}
[[gnu::always_inline]] inline V4 sub_i(V4 a, V4 b) {
  return simd::add_signed<1, -1, 1, -1>(a, simd::swap_parts(b));
}

// Twiddle factors of two lanes, each component repeated over its lane.
struct Tw {
  V4 re, im;
};
[[gnu::always_inline]] inline Tw split(V4 w) {
  return {simd::dup_even(w), simd::dup_odd(w)};
}
// Back to (re, im) pairs.
[[gnu::always_inline]] inline V4 joined(Tw w) {
  return simd::even_odd(w.re, w.im);
}
// Factors of the mirror pair: components exchanged, lanes reversed.
[[gnu::always_inline]] inline Tw mirrored(Tw w) {
  return {simd::swap_lanes(w.im), simd::swap_lanes(w.re)};
}
// (p + iq)(c + is) = (c*p - s*q) + i(s*p + c*q), the sum rounded as simd::fma_sub_add.
[[gnu::always_inline]] inline V4 mul(V4 z, Tw w) {
  return simd::fma_sub_add(z, w.re, simd::swap_parts(z) * w.im);
}
[[gnu::always_inline]] inline Tw low_low(Tw a, Tw b) {
  return {simd::low_low(a.re, b.re), simd::low_low(a.im, b.im)};
}
[[gnu::always_inline]] inline Tw high_high(Tw a, Tw b) {
  return {simd::high_high(a.re, b.re), simd::high_high(a.im, b.im)};
}

// ---- Seeds, in scalar arithmetic ----

struct Cx {
  double re, im;
};
inline Cx unit(double angle) {
  return {std::cos(angle), std::sin(angle)};
}
// w^3 from w by the triple-angle formulas, t = 4 sin * cos.
inline Cx cube(Cx w) {
  const double t = (4.0 * w.im) * w.re;
  return {w.re - t * w.im, t * w.re - w.im};
}
inline Cx omega1(Cx w) {
  return {(w.re - w.im) * kR, (w.re + w.im) * kR};
}
inline Cx omega3(Cx w) {
  return {-(w.re + w.im) * kR, (w.re - w.im) * kR};
}
inline V4 pack(Cx lo, Cx hi) {
  return simd::set4(lo.re, lo.im, hi.re, hi.im);
}

// w = exp(i theta), m1 = 2 sin theta, m3 = 2 sin 3 theta.
struct Seed {
  Cx w;
  double m1, m3;
  explicit Seed(double theta) : w(unit(theta)) {
    m1 = w.im + w.im;
    const double s3 = cube(w).im;
    m3 = s3 + s3;
  }
  // w^(J+1) from w^J by the angle-addition formula.
  Cx next(Cx wj) const { return {w.re * wj.re - w.im * wj.im, w.im * wj.re + w.re * wj.im}; }
};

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

// ---- The leapfrog recurrence ----

// Two sequences in one vector: next = prev + m * i * cur, with mult = (-m, m) per lane.
[[gnu::always_inline]] inline V4 leapfrog_next(V4 prev, V4 cur, V4 mult) {
  return simd::fma(mult, simd::swap_parts(cur), prev);
}
[[gnu::always_inline]] inline void leapfrog(V4& prev, V4& cur, V4 mult) {
  const V4 next = leapfrog_next(prev, cur, mult);
  prev = cur;
  cur = next;
}
// The same on factors held with each component repeated over its lane, with mult = m in
// every element of a lane: element for element the operations of the form above.
[[gnu::always_inline]] inline Tw leapfrog_next(Tw prev, Tw cur, V4 mult) {
  return {simd::fnma(mult, cur.im, prev.re), simd::fma(mult, cur.re, prev.im)};
}
[[gnu::always_inline]] inline void leapfrog(Tw& prev, Tw& cur, V4 mult) {
  const Tw next = leapfrog_next(prev, cur, mult);
  prev = cur;
  cur = next;
}
// One step in scalar code, rounded exactly as the vector forms round each element.
[[gnu::always_inline]] inline Cx leapfrog_step(Cx prev, Cx cur, double m) {
  return {simd::fma(-m, cur.im, prev.re), simd::fma(m, cur.re, prev.im)};
}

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
// x[j] = (x0 + x2) + (x1 + x3), x[j+Q] = (x0 + x2) - (x1 + x3),
// x[j+2Q] = ((x0 - x2) + i(x1 - x3)) w^j, x[j+3Q] = ((x0 - x2) - i(x1 - x3)) w^3j,
// w = exp(2 pi i/P). Conj reads the block conjugated: the sign flip is exact and
// everything after it is the same, so the result is the stage of a conjugated copy.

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
  [[gnu::always_inline]] V4 load(int32_t lo, int32_t hi) const {
    if constexpr (ZeroTail) {
      if (lo >= zero_from) return simd::splat(0.0);
      if (hi >= zero_from) return simd::join(simd::load2(x + 2 * lo), simd::low(simd::splat(0.0)));
    }
    return load_lanes<Conj, Split>(x, lo, hi);
  }

  // Neg3 negates the product of the last quarter.
  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw f1, Tw f3) {
    // Each input has two uses; held in registers it is read once (simd::in_register).
    const V4 x0 = simd::in_register(load<Split>(lo, hi));
    const V4 x1 = simd::in_register(load<Split>(lo + Q, hi + Q));
    const V4 x2 = simd::in_register(load<Split>(lo + 2 * Q, hi + 2 * Q));
    const V4 x3 = simd::in_register(load<Split>(lo + 3 * Q, hi + 3 * Q));
    const V4 a = x0 + x2, b = x1 + x3;
    const V4 c = x0 - x2, d = x1 - x3;
    store_lanes<Split>(x, lo, hi, a + b);
    store_lanes<Split>(x, lo + Q, hi + Q, a - b);
    store_lanes<Split>(x, lo + 2 * Q, hi + 2 * Q, mul(add_i(c, d), f1));
    const V4 y3 = mul(sub_i(c, d), f3);
    store_lanes<Split>(x, lo + 3 * Q, hi + 3 * Q, Neg3 ? -y3 : y3);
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
// With u = x0 + i x2, v = x1 + i x3, u' = x0 - i x2, v' = x1 - i x3:
// x[j] = u w^j + v omega w^j, x[j+Q] = u w^j - v omega w^j,
// x[j+2Q] = u' w^3j + v' omega^3 w^3j, x[j+3Q] = u' w^3j - v' omega^3 w^3j,
// w = exp(i pi/P), omega = exp(i pi/4).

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

  // Neg3 negates the products of quarters 2 and 3.
  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw fa, Tw fb, Tw fc, Tw fd) {
    const V4 x0 = load_lanes<false, Split>(x, lo, hi);
    const V4 x1 = load_lanes<false, Split>(x, lo + Q, hi + Q);
    const V4 x2 = load_lanes<false, Split>(x, lo + 2 * Q, hi + 2 * Q);
    const V4 x3 = load_lanes<false, Split>(x, lo + 3 * Q, hi + 3 * Q);
    const V4 u = mul(add_i(x0, x2), fa), v = mul(add_i(x1, x3), fb);
    const V4 u3 = mul(sub_i(x0, x2), fc), v3 = mul(sub_i(x1, x3), fd);
    store_lanes<Split>(x, lo, hi, u + v);
    store_lanes<Split>(x, lo + Q, hi + Q, u - v);
    store_lanes<Split>(x, lo + 2 * Q, hi + 2 * Q, Neg3 ? -(u3 + v3) : u3 + v3);
    store_lanes<Split>(x, lo + 3 * Q, hi + 3 * Q, Neg3 ? v3 - u3 : u3 - v3);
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

// ---- Written-out transforms of 2 to 16 values on vectors ----
//
// The block decomposition carried down to 2 values with every twiddle factor a constant
// exp(i pi k/16), each transform held in registers: a DFT of P values is the DFT stage
// followed by quarters DFT, odd, DFT, DFT; an odd-frequency transform the odd stage
// followed by quarters DFT, odd, DFT, odd; results in bit-reversed order.

constexpr double kC8 = 0.9238795325112867, kS8 = 0.3826834323650898;
constexpr double kC16 = 0.9807852804032304, kS16 = 0.19509032201612828;
constexpr double kC316 = 0.8314696123025452, kS316 = 0.5555702330196022;

// cos(k pi/16) from the constants.
constexpr double cos16(int k) {
  constexpr double first[9] = {1.0, kC16, kC8, kC316, kR, kS316, kS8, kS16, 0.0};
  k = ((k % 32) + 32) % 32;
  if (k <= 8) return first[k];
  if (k <= 16) return -first[16 - k];
  if (k <= 24) return -first[k - 16];
  return first[32 - k];
}

// z times exp(i pi K0/16) in the low lane and exp(i pi K1/16) in the high lane.
template <int K0, int K1>
[[gnu::always_inline]] inline V4 rotate(V4 z) {
  if constexpr (K0 == 0 && K1 == 0) {
    return z;
  } else {
    constexpr double c0 = cos16(K0), s0 = cos16(K0 - 8), c1 = cos16(K1), s1 = cos16(K1 - 8);
    return mul(z, Tw{simd::set4(c0, c0, c1, c1), simd::set4(s0, s0, s1, s1)});
  }
}

// Transforms of 2 values held in one vector: (x0 + x1, x0 - x1) and (x0 + ix1, x0 - ix1).
[[gnu::always_inline]] inline V4 dft2(V4 z) {
  return simd::add_signed<1, 1, -1, -1>(simd::swap_lanes(z), z);
}
[[gnu::always_inline]] inline V4 odd2(V4 z) {
  const V4 s = simd::swap_lanes(z);
  const V4 lo = simd::low_high(z, s), hi = simd::low_high(s, z);  // (x0, x0), (x1, x1)
  return simd::add_signed<-1, 1, 1, -1>(lo, simd::swap_parts(hi));
}

template <int P>
[[gnu::always_inline]] inline void dft_vectors(V4* v);
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V4* v);

// Butterfly of the index pair (2I, 2I + 1) of the DFT stage of P values.
template <int P, int I>
[[gnu::always_inline]] inline void dft_pair(V4* v) {
  constexpr int QV = P / 8, j = 2 * I;
  V4& x0 = v[I];
  V4& x1 = v[I + QV];
  V4& x2 = v[I + 2 * QV];
  V4& x3 = v[I + 3 * QV];
  const V4 a = x0 + x2, b = x1 + x3;
  const V4 c = x0 - x2, d = x1 - x3;
  x0 = a + b;
  x1 = a - b;
  x2 = rotate<32 * j / P, 32 * (j + 1) / P>(add_i(c, d));
  x3 = rotate<96 * j / P, 96 * (j + 1) / P>(sub_i(c, d));
}

// Butterfly of the index pair (2I, 2I + 1) of the odd stage of P values.
template <int P, int I>
[[gnu::always_inline]] inline void odd_pair(V4* v) {
  constexpr int QV = P / 8, j = 2 * I;
  V4& x0 = v[I];
  V4& x1 = v[I + QV];
  V4& x2 = v[I + 2 * QV];
  V4& x3 = v[I + 3 * QV];
  const V4 u = rotate<16 * j / P, 16 * (j + 1) / P>(add_i(x0, x2));
  const V4 w = rotate<4 + 16 * j / P, 4 + 16 * (j + 1) / P>(add_i(x1, x3));
  const V4 u3 = rotate<48 * j / P, 48 * (j + 1) / P>(sub_i(x0, x2));
  const V4 w3 = rotate<12 + 48 * j / P, 12 + 48 * (j + 1) / P>(sub_i(x1, x3));
  x0 = u + w;
  x1 = u - w;
  x2 = u3 + w3;
  x3 = u3 - w3;
}

// DFT of the P values in v[0 .. P/2-1], bit-reversed result. The stage butterflies take
// the index pairs (j, j+1), so P = 4 is a stage with one pair of lanes per quarter.
template <int P>
[[gnu::always_inline]] inline void dft_vectors(V4* v) {
  if constexpr (P == 2) {
    v[0] = dft2(v[0]);
  } else if constexpr (P == 4) {
    const V4 a = v[0] + v[1], c = v[0] - v[1];
    v[0] = dft2(a);
    v[1] = odd2(c);
  } else {
    constexpr int QV = P / 8;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) { dft_pair<P, I>(v); });
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    dft_vectors<P / 4>(v + 3 * QV);
  }
}

// Odd-frequency transform of the P values in v[0 .. P/2-1], bit-reversed result.
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V4* v) {
  if constexpr (P == 2) {
    v[0] = odd2(v[0]);
  } else if constexpr (P == 4) {
    const V4 u = add_i(v[0], v[1]), u3 = sub_i(v[0], v[1]);
    v[0] = dft2(rotate<0, 4>(u));
    v[1] = dft2(rotate<0, 12>(u3));
  } else {
    constexpr int QV = P / 8;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) { odd_pair<P, I>(v); });
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    odd_vectors<P / 4>(v + 3 * QV);
  }
}

template <int P, bool Odd>
[[gnu::always_inline]] inline void quarter(double* x) {
  V4 v[P / 2];
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { v[I] = simd::load4(x + 4 * I); });
  if constexpr (Odd) {
    odd_vectors<P>(v);
  } else {
    dft_vectors<P>(v);
  }
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { simd::store4(x + 4 * I, v[I]); });
}

// Finishes a block of 8 P doubles after its stage: quarters 0 to 2 are DFT, odd, DFT in
// both kernels; the last is DFT or odd.
template <int P, bool LastOdd>
void kernel(double* x) {
  quarter<P, false>(x);
  quarter<P, true>(x + 2 * P);
  quarter<P, false>(x + 4 * P);
  quarter<P, LastOdd>(x + 6 * P);
}

void kernel_dft(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    kernel<16, false>(block);
  } else {
    kernel<8, false>(block);
  }
}
void kernel_odd(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    kernel<16, true>(block);
  } else {
    kernel<8, true>(block);
  }
}

// ---- Blocks of 64 and 128 doubles: stage and kernel in one ----
//
// The stage of a block this small is followed at once by its kernel, so both run on the
// block held in registers (and aligned stack), loaded and stored once. The stage's
// butterflies then take the index pairs (2I, 2I + 1) of the kernel's vectors instead of
// the stage's own pairs, so each index needs its factors on their own: they are the
// factors the stage computes, by the same recurrence from the same seed, each element
// rounded as the stage's vectors round it (the compiler evaluates all of them, the
// length being a constant), with the stage's rules for index 0, the middle index Q/2
// and the mirrors Q - j. A mirror's product is negated through its factor where the
// stage negates the product itself; both are exact, so the results equal those of the
// stage followed by the kernel bit for bit.

// Values 0 to K-1 of the sequence that starts with first, second.
template <int K>
[[gnu::always_inline]] inline std::array<Cx, K> leapfrog_values(Cx first, Cx second, double m) {
  std::array<Cx, K> v{};
  v[0] = first;
  v[1] = second;
  simd::unrolled<K - 2>([&](auto I) __attribute__((always_inline)) {
    v[I + 2] = leapfrog_step(v[I], v[I + 1], m);
  });
  return v;
}
inline Cx swapped(Cx w) {
  return {w.im, w.re};
}
inline Cx negated(Cx w) {
  return {-w.re, -w.im};
}
// Factors of the index pair (lo, lo + 1), each component repeated over its lane.
inline Tw pair_factor(Cx lo, Cx hi) {
  return {simd::set4(lo.re, lo.re, hi.re, hi.re), simd::set4(lo.im, lo.im, hi.im, hi.im)};
}

// The factors w^j and w^3j of the DFT stage of Q values per quarter, j = 0 .. Q-1.
template <int Q>
struct DftFactors {
  std::array<Cx, Q> f1, f3;
  [[gnu::always_inline]] DftFactors() {
    constexpr int half = Q / 2;
    const double h = kHalfPi / (2 * Q);
    const Seed seed(h + h);
    const auto w = leapfrog_values<half + 1>({1.0, 0.0}, seed.w, seed.m1);
    const auto w3 = leapfrog_values<half>({1.0, 0.0}, cube(seed.w), seed.m3);
    simd::unrolled<Q>([&](auto J) __attribute__((always_inline)) {
      f1[J] = J < half ? w[J] : J == half ? Cx{w[half].re, w[half].re} : swapped(w[Q - J]);
      f3[J] = J < half    ? w3[J]
              : J == half ? Cx{-w[half].re, w[half].re}
                          : negated(swapped(w3[Q - J]));
    });
  }
};

// The factors w^j, omega w^j, w^3j and omega^3 w^3j of the odd stage, j = 0 .. Q-1.
template <int Q>
struct OddFactors {
  std::array<Cx, Q> fa, fb, fc, fd;
  [[gnu::always_inline]] OddFactors() {
    constexpr int half = Q / 2;
    const double h = kHalfPi / (4 * Q);
    const Seed seed(h + h);
    const Cx one{1.0, 0.0}, w3 = cube(seed.w);
    const auto a = leapfrog_values<half + 1>(one, seed.w, seed.m1);
    const auto b = leapfrog_values<half>(omega1(one), omega1(seed.w), seed.m1);
    const auto c = leapfrog_values<half>(one, w3, seed.m3);
    const auto d = leapfrog_values<half>(omega3(one), omega3(w3), seed.m3);
    simd::unrolled<Q>([&](auto J) __attribute__((always_inline)) {
      fa[J] = J < half ? a[J] : J == half ? a[half] : swapped(b[Q - J]);
      fb[J] = J < half ? b[J] : J == half ? swapped(a[half]) : swapped(a[Q - J]);
      fc[J] = J < half ? c[J] : J == half ? swapped(a[half]) : negated(swapped(d[Q - J]));
      fd[J] = J < half ? d[J] : J == half ? negated(a[half]) : negated(swapped(c[Q - J]));
    });
  }
};

// Butterflies of the stage of P values on the pairs of vector I of each quarter.
template <int P, int I>
[[gnu::always_inline]] inline void stage_dft_pair(V4* v, const DftFactors<P / 4>& f) {
  constexpr int QV = P / 8, j = 2 * I;
  V4& x0 = v[I];
  V4& x1 = v[I + QV];
  V4& x2 = v[I + 2 * QV];
  V4& x3 = v[I + 3 * QV];
  const V4 a = x0 + x2, b = x1 + x3;
  const V4 c = x0 - x2, d = x1 - x3;
  x0 = a + b;
  x1 = a - b;
  x2 = mul(add_i(c, d), pair_factor(f.f1[j], f.f1[j + 1]));
  x3 = mul(sub_i(c, d), pair_factor(f.f3[j], f.f3[j + 1]));
}
template <int P, int I>
[[gnu::always_inline]] inline void stage_odd_pair(V4* v, const OddFactors<P / 4>& f) {
  constexpr int QV = P / 8, j = 2 * I;
  V4& x0 = v[I];
  V4& x1 = v[I + QV];
  V4& x2 = v[I + 2 * QV];
  V4& x3 = v[I + 3 * QV];
  const V4 u = mul(add_i(x0, x2), pair_factor(f.fa[j], f.fa[j + 1]));
  const V4 w = mul(add_i(x1, x3), pair_factor(f.fb[j], f.fb[j + 1]));
  const V4 u3 = mul(sub_i(x0, x2), pair_factor(f.fc[j], f.fc[j + 1]));
  const V4 w3 = mul(sub_i(x1, x3), pair_factor(f.fd[j], f.fd[j + 1]));
  x0 = u + w;
  x1 = u - w;
  x2 = u3 + w3;
  x3 = u3 - w3;
}

// Stage and kernel of a block of P = 32 or 64 values (n = 64 or 128 doubles).
template <int P, bool Odd>
[[gnu::always_inline]] inline void small_block(double* x) {
  constexpr int QV = P / 8;
  V4 v[P / 2];
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { v[I] = simd::load4(x + 4 * I); });
  if constexpr (Odd) {
    const OddFactors<P / 4> f;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) { stage_odd_pair<P, I>(v, f); });
  } else {
    const DftFactors<P / 4> f;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) { stage_dft_pair<P, I>(v, f); });
  }
  dft_vectors<P / 4>(v);
  odd_vectors<P / 4>(v + QV);
  dft_vectors<P / 4>(v + 2 * QV);
  if constexpr (Odd) {
    odd_vectors<P / 4>(v + 3 * QV);
  } else {
    dft_vectors<P / 4>(v + 3 * QV);
  }
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { simd::store4(x + 4 * I, v[I]); });
}

void dft_small_block(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    small_block<64, false>(block);
  } else {
    small_block<32, false>(block);
  }
}
void odd_small_block(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    small_block<64, true>(block);
  } else {
    small_block<32, true>(block);
  }
}

// ---- Whole transforms of up to 32 doubles ----
//
// The written-out DFT in bit-reversed order, stored straight to natural order: the lanes
// of vector I hold positions 2I and 2I + 1, whose reversals are r and r + P/2. The
// negative exponent is the positive one on conjugated data, conjugated back; the sign
// flips are exact, so this is the same arithmetic as a code with the signs of the
// imaginary terms reversed.

constexpr int reverse_bits(int p, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((p >> b) & 1) << (bits - 1 - b);
  return r;
}

template <int P, int Bits, bool Minus>
[[gnu::always_inline]] inline void small_natural(double* x) {
  V4 v[P / 2];
  simd::unrolled<P / 2>([&](auto I) __attribute__((always_inline)) {
    const V4 z = simd::load4(x + 4 * I);
    v[I] = Minus ? simd::conjugate(z) : z;
  });
  dft_vectors<P>(v);
  simd::unrolled<P / 2>([&](auto I) __attribute__((always_inline)) {
    constexpr int r = reverse_bits(2 * I, Bits);
    const V4 z = Minus ? simd::conjugate(v[I]) : v[I];
    simd::store2(x + 2 * r, simd::low(z));
    simd::store2(x + 2 * (r + P / 2), simd::high(z));
  });
}

template <bool Minus>
void small_transform(int32_t n, double* x) {
  switch (n) {
    case 4:  // the DFT of 2 values is its own conjugate form
      simd::store4(x, dft2(simd::load4(x)));
      break;
    case 8:
      small_natural<4, 2, Minus>(x);
      break;
    case 16:
      small_natural<8, 3, Minus>(x);
      break;
    case 32:
      small_natural<16, 4, Minus>(x);
      break;
    default:  // n = 2: a single value is its own transform
      break;
  }
}

// ---- Bit reversal by blocks ----
//
// With N = 2^m values, an index splits into high, middle and low parts of L, K and L bits
// (K = 1 or 2): k = h 2^(L+K) + g 2^L + l, whose reversal is
// rev(l) 2^(L+K) + rev(g) 2^L + rev(h). Reversed counters walk rev(A) and rev(t) in the
// top L bits, so no index is reversed bit by bit. The walk over the low part A of the
// reversed index and t < A is taken in blocks: rows rev(A0 + a) at columns t0 + c
// exchange with rows rev(t0 + c) at columns A0 + a, for a, c < 4, a 4 x 4 transpose
// between two blocks in which every row segment is one cache line (two when the data is
// only 8-byte aligned). The 4 x 4 blocks are grouped into outer blocks of 8 x 8 or
// 16 x 16, so that each page that a row lies in is visited for 128 or 256 bytes instead
// of 64: at large lengths the walk is bound by address translation. Blocks on the
// diagonal t0 = A0 are transposed in place (or, for middle parts 01 and 10, exchanged
// with each other). A 4 x 4 block needs L >= 2, that is N >= 32 values (n >= 64).
//
// All the rows of a block lie a multiple of 4 KiB apart, so their lines compete for the
// same few sets of the first-level cache; with 8-byte aligned data the line that two
// neighbouring blocks share only survives from one to the next when few rows compete.

inline int32_t advance_reversed(int32_t counter, int32_t bit) {
  counter ^= bit;
  while ((counter & bit) == 0) {
    bit >>= 1;
    counter ^= bit;
  }
  return counter;
}

// A 4 x 4 block of values: rows at p, p + r1, p + r2, p + r3 (offsets in doubles), each
// row two vectors (values 0, 1 and values 2, 3).
struct Rows {
  std::ptrdiff_t r1, r2, r3;
};
struct Half {
  V4 v0, v1, v2, v3;  // one vector of each of the four rows
};

template <bool Conj>
[[gnu::always_inline]] inline V4 load_row(const double* p) {
  const V4 v = simd::load4(p);
  return Conj ? simd::conjugate(v) : v;
}
// Vector h (0 or 1) of every row.
template <bool Conj>
[[gnu::always_inline]] inline Half load_half(const double* p, Rows r, int h) {
  return {load_row<Conj>(p + 4 * h), load_row<Conj>(p + r.r1 + 4 * h),
          load_row<Conj>(p + r.r2 + 4 * h), load_row<Conj>(p + r.r3 + 4 * h)};
}
// Rows i and i + 1 of the transpose: values i and i + 1 (vector i/2) of the four rows.
[[gnu::always_inline]] inline void store_transposed(double* p0, double* p1, const Half& u) {
  simd::store4(p0, simd::low_low(u.v0, u.v1));
  simd::store4(p0 + 4, simd::low_low(u.v2, u.v3));
  simd::store4(p1, simd::high_high(u.v0, u.v1));
  simd::store4(p1 + 4, simd::high_high(u.v2, u.v3));
}
// Exchanges the 4 x 4 block at p with the transpose of the one at q (p == q transposes in
// place). Rows 0 and 1 of a result come from the first vectors of the other block's rows,
// rows 2 and 3 from the second vectors; each row is read whole before it is written, and
// only half of each block is held at a time.
template <bool Conj>
[[gnu::always_inline]] inline void exchange_quads(double* p, double* q, Rows r) {
  const Half pa = load_half<Conj>(p, r, 0), qa = load_half<Conj>(q, r, 0);
  const V4 pb0 = load_row<Conj>(p + 4), pb1 = load_row<Conj>(p + r.r1 + 4);
  const V4 qb0 = load_row<Conj>(q + 4), qb1 = load_row<Conj>(q + r.r1 + 4);
  store_transposed(q, q + r.r1, pa);
  store_transposed(p, p + r.r1, qa);
  const Half pb{pb0, pb1, load_row<Conj>(p + r.r2 + 4), load_row<Conj>(p + r.r3 + 4)};
  const Half qb{qb0, qb1, load_row<Conj>(q + r.r2 + 4), load_row<Conj>(q + r.r3 + 4)};
  store_transposed(q + r.r2, q + r.r3, pb);
  store_transposed(p + r.r2, p + r.r3, qb);
}
template <bool Conj>
[[gnu::always_inline]] inline void transpose_quad(double* p, Rows r) {
  const Half a = load_half<Conj>(p, r, 0);
  const V4 b0 = load_row<Conj>(p + 4), b1 = load_row<Conj>(p + r.r1 + 4);
  store_transposed(p, p + r.r1, a);
  store_transposed(p + r.r2, p + r.r3,
                   {b0, b1, load_row<Conj>(p + r.r2 + 4), load_row<Conj>(p + r.r3 + 4)});
}

// The 4 x 4 blocks at rows rev(A0 + a), columns t0 and rows rev(t0 + c), columns A0, of
// the middle parts in class C; k and f point to the first values of middle part 0 and mid
// is the distance between middle parts, in doubles. The classes are the sets of middle
// parts that exchange among themselves: for one middle bit (K = 1) part 0 and part 1;
// for two (K = 2) part 0, parts 1 and 2 together, and part 3. C = -1 takes every part.
template <bool Conj, int32_t K, int32_t C>
[[gnu::always_inline]] inline void exchange_off_diagonal(double* k, double* f, std::ptrdiff_t mid,
                                                         Rows r) {
  if constexpr (K == 1 && C >= 0) {
    exchange_quads<Conj>(k + C * mid, f + C * mid, r);
  } else if constexpr (K == 1) {
    exchange_quads<Conj>(k, f, r);
    exchange_quads<Conj>(k + mid, f + mid, r);
  } else {
    if constexpr (C <= 0) exchange_quads<Conj>(k, f, r);
    if constexpr (C == -1 || C == 1) {
      exchange_quads<Conj>(k + mid, f + 2 * mid, r);
      exchange_quads<Conj>(k + 2 * mid, f + mid, r);
    }
    if constexpr (C == -1 || C == 2) exchange_quads<Conj>(k + 3 * mid, f + 3 * mid, r);
  }
}
template <bool Conj, int32_t K, int32_t C>
[[gnu::always_inline]] inline void exchange_diagonal(double* k, std::ptrdiff_t mid, Rows r) {
  if constexpr (K == 1 && C >= 0) {
    transpose_quad<Conj>(k + C * mid, r);
  } else if constexpr (K == 1) {
    transpose_quad<Conj>(k, r);
    transpose_quad<Conj>(k + mid, r);
  } else {
    if constexpr (C <= 0) transpose_quad<Conj>(k, r);
    if constexpr (C == -1 || C == 1) exchange_quads<Conj>(k + mid, k + 2 * mid, r);
    if constexpr (C == -1 || C == 2) transpose_quad<Conj>(k + 3 * mid, r);
  }
}

// rev(a) in the top L of the bits bits of an index.
inline int32_t reversed_top(int32_t a, int32_t L, int32_t bits) {
  int32_t r = 0;
  for (int32_t i = 0; i < L; ++i) r |= ((a >> i) & 1) << (L - 1 - i);
  return r << (bits - L);
}

// The walk over the blocks for the middle parts of class C, in outer blocks of B x B, on
// the outer rows A1 = first B .. last B - 1: each exchange belongs to the row of its
// larger low part, so rows are independent.
template <bool Conj, int32_t K, int32_t C, int32_t B>
[[gnu::noinline]] void walk_blocks(int32_t n, double* x, int32_t L, int32_t first, int32_t last) {
  const int32_t N = n / 2;
  const int32_t b = 1 << L;
  const Rows rows{n / 2, n / 4, 3 * (n / 4)};  // rev(1), rev(2), rev(3), in doubles
  const std::ptrdiff_t mid = 2 * static_cast<std::ptrdiff_t>(b);
  const int32_t sub = N / 8;         // rev(4) in the top L bits
  const int32_t step = (N / 2) / B;  // rev(B)
  const int32_t end = last * B;
  int32_t H1 = reversed_top(first * B, L, 2 * L + K);  // rev(A1) in the top L bits
  for (int32_t A1 = first * B; A1 < end; A1 += B) {
    int32_t T1 = 0;  // rev(t1) in the top L bits
    for (int32_t t1 = 0; t1 <= A1; t1 += B) {
      int32_t Hi = H1;
      for (int32_t A0 = A1; A0 < A1 + B; A0 += 4) {
        int32_t Tj = T1;
        const int32_t last = t1 < A1 ? t1 + B : A0 + 4;
        for (int32_t t0 = t1; t0 < last; t0 += 4) {
          double* k = x + 2 * static_cast<std::ptrdiff_t>(Hi + t0);
          if (t0 < A0) {
            double* f = x + 2 * static_cast<std::ptrdiff_t>(Tj + A0);
            exchange_off_diagonal<Conj, K, C>(k, f, mid, rows);
          } else {
            exchange_diagonal<Conj, K, C>(k, mid, rows);
          }
          Tj = advance_reversed(Tj, sub);
        }
        Hi = advance_reversed(Hi, sub);
      }
      if (t1 < A1) T1 = advance_reversed(T1, step);
    }
    if (A1 + B < end) H1 = advance_reversed(H1, step);
  }
}

// The first outer row of part t of parts: row A1 holds about A1 + 1/2 pairs of outer
// blocks, so the rows before part t's are the fraction t/parts of the area when there are
// rows sqrt(t/parts) of all.
inline int32_t first_outer_row(int32_t rows, int32_t t, int32_t parts) {
  const int64_t area = static_cast<int64_t>(t) * rows * rows;
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(area) / parts));
  while (r * r * parts < area) ++r;
  while (r > 0 && (r - 1) * (r - 1) * parts >= area) --r;
  return static_cast<int32_t>(r);
}

// Walks the parts of every class in turn (Each = 0), or all parts at once (Each = -1), on
// the outer rows of part t of parts.
template <bool Conj, int32_t Each, int32_t B>
void walk_parts(int32_t n, double* x, int32_t L, int32_t t, int32_t parts) {
  int32_t m = 0;
  while ((1 << m) < n / 2) ++m;
  const int32_t rows = (1 << L) / B;
  const int32_t first = first_outer_row(rows, t, parts);
  const int32_t last = first_outer_row(rows, t + 1, parts);
  if (first == last) return;
  if (m - 2 * L == 1) {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 1, -1, B>(n, x, L, first, last);
    } else {
      walk_blocks<Conj, 1, 0, B>(n, x, L, first, last);
      walk_blocks<Conj, 1, 1, B>(n, x, L, first, last);
    }
  } else {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 2, -1, B>(n, x, L, first, last);
    } else {
      walk_blocks<Conj, 2, 0, B>(n, x, L, first, last);
      walk_blocks<Conj, 2, 1, B>(n, x, L, first, last);
      walk_blocks<Conj, 2, 2, B>(n, x, L, first, last);
    }
  }
}

// Part t of parts of the permutation: the parts of any count are disjoint sets of
// exchanges that together make the whole permutation.
template <bool Conj>
void permute(int32_t n, double* x, int32_t t = 0, int32_t parts = 1) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 64);
  AGMPI_CHECK(parts >= 1 && t >= 0 && t < parts);
  int32_t m = 0;
  while ((1 << m) < n / 2) ++m;
  const int32_t L = (m - 1) / 2, K = m - 2 * L;
  const int32_t b = 1 << L;
  // Rows of middle parts 0 and 1 (K = 1), or 0 and 2 (K = 2), are a multiple of 4 KiB
  // apart from the size where this holds: their lines then fall into the same sets of the
  // first-level cache, and walking all parts at once evicts the lines that a block shares
  // with the next before the next block reads them. Each class of parts is then walked on
  // its own. Arrays of 2^21 doubles (16 MiB) and more, which come from main memory, take
  // larger outer blocks, which visit each page for longer. With one middle bit and rows
  // of 64 values or more the smaller outer blocks keep the shared lines too (measured;
  // two middle bits do better with 16).
  const bool by_class = (K == 1 ? 16 : 32) * static_cast<int64_t>(b) >= 4096;
  if (!by_class) {
    if (b < 16) {
      walk_parts<Conj, -1, 4>(n, x, L, t, parts);
    } else if (K == 1 && b >= 64) {
      walk_parts<Conj, -1, 8>(n, x, L, t, parts);
    } else {
      walk_parts<Conj, -1, 16>(n, x, L, t, parts);
    }
  } else if (n < (1 << 21)) {
    walk_parts<Conj, 0, 8>(n, x, L, t, parts);
  } else {
    walk_parts<Conj, 0, 16>(n, x, L, t, parts);
  }
}

void bitrev(int32_t n, double* data) {
  permute<false>(n, data);
}
void bitrev_conj(int32_t n, double* data) {
  permute<true>(n, data);
}
void bitrev_part(int32_t n, int32_t t, int32_t parts, double* data) {
  permute<false>(n, data, t, parts);
}
void bitrev_conj_part(int32_t n, int32_t t, int32_t parts, double* data) {
  permute<true>(n, data, t, parts);
}

// ---- The quarter recursion ----
//
// A transform of n > 32 doubles is one DFT block: its stage, then its quarters as blocks
// of their own (DFT, odd, DFT, DFT), each finished before the next is touched, down to
// blocks of 64 or 128 doubles that a kernel finishes; the result is in bit-reversed order
// until the final permutation. The negative exponent is the positive one on conjugated
// data, conjugated back: the first stage reads conjugated and the permutation conjugates
// as it moves.

void dft_block(int32_t n, double* block);
void odd_block(int32_t n, double* block);

// A block of n = 256 or 512 whose stage is done: stage and kernel per quarter.
void dft_quarters(int32_t n, double* block) {
  AGMPI_CHECK(n == 256 || n == 512);
  const int32_t q = n / 4;
  dft_small_block(q, block);
  odd_small_block(q, block + q);
  dft_small_block(q, block + 2 * q);
  dft_small_block(q, block + 3 * q);
}
// The quarters are disjoint; the two kinds are taken in turn so that each runs twice.
void odd_quarters(int32_t n, double* block) {
  AGMPI_CHECK(n == 256 || n == 512);
  const int32_t q = n / 4;
  dft_small_block(q, block);
  dft_small_block(q, block + 2 * q);
  odd_small_block(q, block + q);
  odd_small_block(q, block + 3 * q);
}

// Everything after the stage of a DFT block of n >= 64 doubles.
void finish_dft(int32_t n, double* block) {
  if (n > 512) {
    const int32_t q = n / 4;
    dft_block(q, block);
    odd_block(q, block + q);
    dft_block(q, block + 2 * q);
    dft_block(q, block + 3 * q);
  } else if (n <= 128) {
    kernel_dft(n, block);
  } else {
    dft_quarters(n, block);
  }
}

void dft_block(int32_t n, double* block) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 256);
  stage_dft(n, block);
  finish_dft(n, block);
}

void odd_block(int32_t n, double* block) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 256);
  stage_odd(n, block);
  if (n > 512) {
    const int32_t q = n / 4;
    dft_block(q, block);
    odd_block(q, block + q);
    dft_block(q, block + 2 * q);
    odd_block(q, block + 3 * q);
  } else {
    odd_quarters(n, block);
  }
}

// Not inlined, nor split, into the blocked transforms that also call them: the code of the
// power-of-two transforms stays as it was with the table their only caller.
[[gnu::noinline]] void plus(int32_t n, double* data) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 2);
  if (n <= 32) {
    small_transform<false>(n, data);
    return;
  }
  stage_dft(n, data);
  finish_dft(n, data);
  bitrev(n, data);
}

[[gnu::noinline]] void minus(int32_t n, double* data) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 2);
  if (n <= 32) {
    small_transform<true>(n, data);
    return;
  }
  stage_dft_conj(n, data);
  finish_dft(n, data);
  bitrev_conj(n, data);
}

// ---- Mixed lengths: the radix-m stage ----
//
// A transform of M = m P values (m = 3, 5 or 7, P a power of two) is one stage of radix m
// and m transforms of P values. The forward transform (exponent +) decimates in
// frequency: for each n1 < P the m values x[n1 + P r] go through an m-point DFT over r,
// output s is multiplied by w_s^n1 = exp(2 pi i n1 s/M) and stored at n1 + P s; each row
// s of P values is then a transform of its own, whose bin k2 is X[s + m k2]. The backward
// transform (exponent -) runs the same steps in reverse order with conjugated factors:
// the P-point transforms of the rows, then for each n1 the factors and an m-point DFT
// over s, stored at n1 + P r. Both leave their data where they found it, so neither needs
// scratch memory.
//
// A V4 holds the values n1 and n1 + 1 of a row. The factors w_s^n1 of the two lanes come
// from a leapfrog recurrence of step 2, w^(k+2) = w^(k-2) + 2 sin(2 theta) * i * w^k, one
// per row s; every 64 indices n1 (at multiples of 64, so that the stage can be split at
// those positions with bit-identical results) the recurrences are seeded again from the
// library's sine and cosine.

// exp(2 pi i r/M) for 0 <= r < M. The angle is reduced to the first octant in integer
// arithmetic before the library sees it: its rounding error, relative to the angle, is
// then an error of at most about 3e-16 in absolute terms, where a turn of up to 2 pi would
// give a few times that.
inline Cx turn(int64_t r, int64_t M) {
  const int64_t quadrant = (4 * r) / M, rest = 4 * r - quadrant * M;
  const bool upper = 2 * rest > M;  // past pi/4: the complement, components exchanged
  const double a =
      (kHalfPi * static_cast<double>(upper ? M - rest : rest)) / static_cast<double>(M);
  const double c = std::cos(a), s = std::sin(a);
  const Cx w = upper ? Cx{s, c} : Cx{c, s};
  switch (quadrant) {
    case 1:
      return {-w.im, w.re};
    case 2:
      return {-w.re, -w.im};
    case 3:
      return {w.im, -w.re};
    default:
      return w;
  }
}
inline Cx times(Cx a, Cx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Cx conj(Cx w) {
  return {w.re, -w.im};
}

// The m-point DFT of v[0 .. m-1] in place, exponent + (or - for Minus), in the symmetric
// form: with a_r = v_r + v_(m-r), b_r = v_r - v_(m-r) for r = 1 .. h, h = (m-1)/2,
//   X_0 = v_0 + sum a_r,  X_s, X_(m-s) = A_s +- i B_s,
//   A_s = v_0 + sum cos(2 pi rs/m) a_r,  B_s = sum sin(2 pi rs/m) b_r,
// for s = 1 .. h: each pair of outputs costs 2h products of a real constant and a complex
// value, where the plain sum costs 2(m-1) complex products.
template <int R>
struct OddDft {
  static constexpr int H = (R - 1) / 2;
  double c[R], s[R];  // cos and sin of 2 pi k/m
  OddDft() {
    for (int k = 0; k < R; ++k) {
      const Cx w = turn(k, R);
      c[k] = w.re;
      s[k] = w.im;
    }
  }
  template <bool Minus>
  [[gnu::always_inline]] void apply(V4* v) const {
    V4 a[H], b[H];
    simd::unrolled<H>([&](auto I) __attribute__((always_inline)) {
      a[I] = v[I + 1] + v[R - 1 - I];
      b[I] = v[I + 1] - v[R - 1 - I];
    });
    const V4 v0 = v[0];
    V4 sum = v0 + a[0];
    simd::unrolled<H - 1>([&](auto I) __attribute__((always_inline)) { sum = sum + a[I + 1]; });
    v[0] = sum;
    simd::unrolled<H>([&](auto S) __attribute__((always_inline)) {
      constexpr int s1 = S + 1;
      V4 A = simd::fma(simd::splat(c[s1 % R]), a[0], v0);
      V4 B = simd::splat(s[s1 % R]) * b[0];
      simd::unrolled<H - 1>([&](auto I) __attribute__((always_inline)) {
        constexpr int k = (s1 * (I + 2)) % R;
        A = simd::fma(simd::splat(c[k]), a[I + 1], A);
        B = simd::fma(simd::splat(s[k]), b[I + 1], B);
      });
      v[s1] = Minus ? sub_i(A, B) : add_i(A, B);
      v[R - s1] = Minus ? add_i(A, B) : sub_i(A, B);
    });
  }
};

// The stage on the indices n1 of [first, last) of a transform of n = 2 m P doubles; first
// a multiple of 64 (or 0), last a multiple of 64 or P. Minus is the backward form.
//
// The recurrences' state is held in arrays of V4, local to the loop and indexed by
// constants only: as members of the stage, or as arrays of Tw, GCC 12 keeps it in memory
// and moves it in 8- and 16-byte pieces at every step, which cost more than the stage's
// arithmetic.
template <int R, bool Minus>
struct RadixStage {
  static constexpr int S = R - 1;  // rows with factors
  int64_t M;
  int32_t P;
  OddDft<R> dft;
  // Per row s (index s - 1): w_s, w_s^-1, w_s^-2 (conjugated for Minus), and
  // 2 sin(2 theta_s) (negated for Minus: the recurrence then runs on the conjugates, bit
  // for bit).
  Cx w1[S], wm1[S], wm2[S];
  double mult[S];

  explicit RadixStage(int32_t n) : M(n / 2), P(static_cast<int32_t>(n / 2 / R)) {
    for (int s = 1; s <= S; ++s) {
      const auto at = [&](int64_t r) {
        const Cx w = turn(((r % M) + M) % M, M);
        return Minus ? conj(w) : w;
      };
      w1[s - 1] = at(s);
      wm1[s - 1] = at(-s);
      wm2[s - 1] = at(-2 * s);
      const double m2 = 2.0 * turn((2 * s) % M, M).im;
      mult[s - 1] = Minus ? -m2 : m2;
    }
  }

  // The factors of two lanes of every row, each component repeated over its lane.
  struct Factors {
    V4 re[S], im[S];
  };

  // older = (w^(k-2), w^(k-1)), newer = (w^k, w^(k+1)) at k = n0; s n0 < m P = M needs
  // no reduction.
  [[gnu::always_inline]] void reseed(Factors& older, Factors& newer, int32_t n0) const {
    simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
      Cx w = turn(static_cast<int64_t>(I + 1) * n0, M);
      if (Minus) w = conj(w);
      const Cx a = times(w, wm2[I]), b = times(w, wm1[I]), c = times(w, w1[I]);
      older.re[I] = simd::set4(a.re, a.re, b.re, b.re);
      older.im[I] = simd::set4(a.im, a.im, b.im, b.im);
      newer.re[I] = simd::set4(w.re, w.re, c.re, c.re);
      newer.im[I] = simd::set4(w.im, w.im, c.im, c.im);
    });
  }
  // older becomes the factors two indices past newer: the step of the recurrence in
  // place, so that the two sets of factors take turns and no value is copied.
  [[gnu::always_inline]] static void step(Factors& older, const Factors& newer, const V4* mults) {
    simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
      older.re[I] = simd::fnma(mults[I], newer.im[I], older.re[I]);
      older.im[I] = simd::fma(mults[I], newer.re[I], older.im[I]);
    });
  }

  // The pair n1, n1 + 1 at p = x + 2 n1. ZeroTail (forward only): the complex values from
  // zero_from on are zero and are not read.
  template <bool ZeroTail = false>
  [[gnu::always_inline]] void at_pair(const Factors& t, double* p, int32_t n1 = 0,
                                      int32_t zero_from = 0) const {
    V4 v[R];
    const std::ptrdiff_t row = 2 * static_cast<std::ptrdiff_t>(P);
    simd::unrolled<R>([&](auto I) __attribute__((always_inline)) {
      if constexpr (ZeroTail) {
        const int32_t at = n1 + static_cast<int32_t>(I) * P;
        if (at >= zero_from) {
          v[I] = simd::splat(0.0);
        } else if (at + 1 >= zero_from) {
          v[I] = simd::join(simd::load2(p + I * row), simd::low(simd::splat(0.0)));
        } else {
          v[I] = simd::load4(p + I * row);
        }
      } else {
        v[I] = simd::load4(p + I * row);
      }
    });
    if constexpr (Minus) {
      simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
        v[I + 1] = mul(v[I + 1], Tw{t.re[I], t.im[I]});
      });
      dft.template apply<true>(v);
      simd::unrolled<R>([&](auto I)
                            __attribute__((always_inline)) { simd::store4(p + I * row, v[I]); });
    } else {
      dft.template apply<false>(v);
      simd::store4(p, v[0]);
      simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
        simd::store4(p + (I + 1) * row, mul(v[I + 1], Tw{t.re[I], t.im[I]}));
      });
    }
  }

  // A single value per row (P = 1): the DFT alone, all factors being 1.
  [[gnu::always_inline]] void single(double* x) const {
    V4 v[R];
    simd::unrolled<R>([&](auto I) __attribute__((always_inline)) {
      const simd::V2 z = simd::load2(x + 2 * I);
      v[I] = simd::join(z, z);
    });
    dft.template apply<Minus>(v);
    simd::unrolled<R>([&](auto I) __attribute__((always_inline)) {
      simd::store2(x + 2 * I, simd::low(v[I]));
    });
  }
};

template <int R, bool Minus, bool ZeroTail = false>
[[gnu::noinline]] void run_radix(int32_t n, int32_t first, int32_t last, double* x,
                                 int32_t zero_from = 0) {
  using Stage = RadixStage<R, Minus>;
  const Stage stage(n);
  if (stage.P == 1) {
    stage.single(x);
    return;
  }
  V4 mults[Stage::S];
  simd::unrolled<Stage::S>([&](auto I) __attribute__((always_inline)) {
    mults[I] = simd::splat(stage.mult[I]);
  });
  // Two pairs per pass, the two sets of factors taking turns; a run holds an even number
  // of pairs except at P = 2, a single pair.
  typename Stage::Factors f, g;
  for (int32_t n0 = first; n0 < last; n0 += kRun) {
    stage.reseed(f, g, n0);
    const int32_t end = n0 + kRun < last ? n0 + kRun : last;
    for (int32_t n1 = n0; n1 < end; n1 += 4) {
      stage.template at_pair<ZeroTail>(g, x + 2 * static_cast<std::ptrdiff_t>(n1), n1, zero_from);
      if (n1 + 2 == end) break;
      Stage::step(f, g, mults);
      stage.template at_pair<ZeroTail>(f, x + 2 * static_cast<std::ptrdiff_t>(n1 + 2), n1 + 2,
                                       zero_from);
      Stage::step(g, f, mults);
    }
  }
}

template <bool Minus, bool ZeroTail = false>
void radix_stage(int32_t n, int32_t first, int32_t last, double* data, int32_t zero_from = 0) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(check_transform_length(n) && m > 1 && zero_from >= 0);
  AGMPI_CHECK(first >= 0 && first % kRun == 0 && first <= last && last <= n / 2 / m);
  AGMPI_CHECK(last % kRun == 0 || last == n / 2 / m);
  switch (m) {
    case 3:
      return run_radix<3, Minus, ZeroTail>(n, first, last, data, zero_from);
    case 5:
      return run_radix<5, Minus, ZeroTail>(n, first, last, data, zero_from);
    default:
      return run_radix<7, Minus, ZeroTail>(n, first, last, data, zero_from);
  }
}
void radix_plus(int32_t n, int32_t first, int32_t last, double* data) {
  radix_stage<false>(n, first, last, data);
}
// radix_plus on data whose complex values from zero_from on are zero, not read; the
// single-value case (P = 1) reads all m values, which the caller then provides.
void radix_plus_zero_tail(int32_t n, int32_t first, int32_t last, int32_t zero_from, double* data) {
  radix_stage<false, true>(n, first, last, data, zero_from);
}
void radix_minus(int32_t n, int32_t first, int32_t last, double* data) {
  radix_stage<true>(n, first, last, data);
}

// The transforms in block order: the stage over all of [0, P), and the m rows of P values
// as transforms of their own. For m = 1 these are plus and minus.
void blocked_plus(int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(check_transform_length(n));
  if (m == 1) return plus(n, data);
  const int32_t row = n / m;
  radix_plus(n, 0, row / 2, data);
  for (int32_t s = 0; s < m; ++s) plus(row, data + s * row);
}
// blocked_plus on data whose complex values from zero_from on are zero: from 8192 doubles
// on the first stage (the top DFT stage, or the radix-m stage) does not read them; below,
// the zeros are written first, since the stages of those lengths are built for their
// constant length and may round their factors otherwise.
void blocked_plus_zero_tail(int32_t n, int32_t zero_from, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(check_transform_length(n) && zero_from >= 0);
  if (n < 8192) {
    if (2 * static_cast<int64_t>(zero_from) < n) std::fill(data + 2 * zero_from, data + n, 0.0);
    return blocked_plus(n, data);
  }
  if (m == 1) {
    stage_dft_zero_tail_part(n, 0, n / 16, zero_from, data);
    finish_dft(n, data);
    bitrev(n, data);
    return;
  }
  const int32_t row = n / m;
  radix_plus_zero_tail(n, 0, row / 2, zero_from, data);
  for (int32_t s = 0; s < m; ++s) plus(row, data + s * row);
}
void blocked_minus(int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n));
  AGMPI_CHECK(check_transform_length(n));
  if (m == 1) return minus(n, data);
  const int32_t row = n / m;
  for (int32_t s = 0; s < m; ++s) minus(row, data + s * row);
  radix_minus(n, 0, row / 2, data);
}

constexpr FftOps kOps = {.plus = plus,
                         .minus = minus,
                         .dft_block = dft_block,
                         .odd_block = odd_block,
                         .stage_dft = stage_dft,
                         .stage_odd = stage_odd,
                         .stage_dft_conj = stage_dft_conj,
                         .kernel_dft = kernel_dft,
                         .kernel_odd = kernel_odd,
                         .dft_small_block = dft_small_block,
                         .odd_small_block = odd_small_block,
                         .bitrev = bitrev,
                         .bitrev_conj = bitrev_conj,
                         .stage_dft_part = stage_dft_part,
                         .stage_dft_conj_part = stage_dft_conj_part,
                         .stage_odd_part = stage_odd_part,
                         .bitrev_part = bitrev_part,
                         .bitrev_conj_part = bitrev_conj_part,
                         .radix_plus = radix_plus,
                         .radix_minus = radix_minus,
                         .blocked_plus = blocked_plus,
                         .blocked_minus = blocked_minus,
                         .stage_dft_zero_tail_part = stage_dft_zero_tail_part,
                         .radix_plus_zero_tail = radix_plus_zero_tail,
                         .blocked_plus_zero_tail = blocked_plus_zero_tail};

}  // namespace
}  // namespace agmpi::fft_body
