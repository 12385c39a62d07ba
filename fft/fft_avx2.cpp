// AVX2+FMA build of the stages and kernels; compiled with -mavx2 -mfma and run only
// where fft_isa_available(FftIsa::avx2) holds.
//
// A vector holds two complex values, so a pass of a stage takes the index pair j, j+1
// in one vector per quarter and its mirror pair Q-j-1, Q-j in another; the tail pairs
// Q/2 - 1 with Q/2 and index 0 with Q/2 + 1, so no index is left to scalar code. The
// twiddle sequences are those of the portable build (the same seeds and reseeds, the
// leapfrog steps as fused multiply-adds, two sequences to a vector, in the DFT stage with
// each component repeated over its lane); the pair (j, j+1) is exactly the recurrence's
// previous and current value, and the mirror pair is the same factors with components
// exchanged and lanes reversed. Everything here has
// internal linkage, so that no code built for AVX2 can stand in for portable code at
// link time.
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "fft/fft_internal.h"
#include "fft/fft_stage_order.h"

namespace agmpi {
namespace {

using fft_detail::kHalfPi;

using V = __m256d;  // two complex values: re0, im0, re1, im1

constexpr double kR = 0.7071067811865476;  // cos(pi/4)

[[gnu::always_inline]] inline V splat4(double a, double b, double c, double d) {
  return _mm256_setr_pd(a, b, c, d);
}
[[gnu::always_inline]] inline V swap_parts(V z) {
  return _mm256_permute_pd(z, 0b0101);
}
[[gnu::always_inline]] inline V swap_lanes(V z) {
  return _mm256_permute2f128_pd(z, z, 0x01);
}
[[gnu::always_inline]] inline V negate(V z) {
  return _mm256_xor_pd(z, _mm256_set1_pd(-0.0));
}
[[gnu::always_inline]] inline V conjugate(V z) {
  return _mm256_xor_pd(z, splat4(0.0, -0.0, 0.0, -0.0));
}
// a + i*b and a - i*b (multiplying by +-1 in the fused form is exact).
[[gnu::always_inline]] inline V add_i(V a, V b) {
  return _mm256_addsub_pd(a, swap_parts(b));
}
[[gnu::always_inline]] inline V sub_i(V a, V b) {
  return _mm256_fmadd_pd(swap_parts(b), splat4(1, -1, 1, -1), a);
}

// Twiddle factors of two lanes, each component repeated over its lane.
struct Tw {
  V re, im;
};
[[gnu::always_inline]] inline Tw split(V w) {
  return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0b1111)};
}
// Factors of the mirror pair: components exchanged, lanes reversed.
[[gnu::always_inline]] inline Tw mirrored(Tw w) {
  return {swap_lanes(w.im), swap_lanes(w.re)};
}
[[gnu::always_inline]] inline V mul(V z, Tw w) {
  return _mm256_fmaddsub_pd(z, w.re, _mm256_mul_pd(swap_parts(z), w.im));
}

// ---- Seeds, in scalar arithmetic exactly as in the portable build ----

struct Cx {
  double re, im;
};
inline Cx unit(double angle) {
  return {std::cos(angle), std::sin(angle)};
}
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
inline V pack(Cx lo, Cx hi) {
  return splat4(lo.re, lo.im, hi.re, hi.im);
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
  Cx next(Cx wj) const { return {w.re * wj.re - w.im * wj.im, w.im * wj.re + w.re * wj.im}; }
};

// ---- Lanes ----

// The two lanes of a butterfly are values lo and hi: hi = lo + 1 except for the pair
// (0, Q/2 + 1) that the tail of a stage takes, so that no index is left to scalar code.
template <bool Conj, bool Split>
[[gnu::always_inline]] inline V load_lanes(const double* x, int32_t lo, int32_t hi) {
  V v;
  if constexpr (Split) {
    v = _mm256_set_m128d(_mm_loadu_pd(x + 2 * hi), _mm_loadu_pd(x + 2 * lo));
  } else {
    v = _mm256_loadu_pd(x + 2 * lo);
  }
  return Conj ? conjugate(v) : v;
}
template <bool Split>
[[gnu::always_inline]] inline void store_lanes(double* x, int32_t lo, int32_t hi, V v) {
  if constexpr (Split) {
    _mm_storeu_pd(x + 2 * lo, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(x + 2 * hi, _mm256_extractf128_pd(v, 1));
  } else {
    _mm256_storeu_pd(x + 2 * lo, v);
  }
}
template <bool Conj = false>
inline V load2(const double* x, int32_t j) {
  return load_lanes<Conj, false>(x, j, j + 1);
}
inline void store2(double* x, int32_t j, V v) {
  store_lanes<false>(x, j, j + 1, v);
}

// Leapfrog step of two sequences in one vector: next = prev + m * i * cur, with
// mult = (-m, m) per lane.
[[gnu::always_inline]] inline V leapfrog_next(V prev, V cur, V mult) {
  return _mm256_fmadd_pd(mult, swap_parts(cur), prev);
}
[[gnu::always_inline]] inline void leapfrog(V& prev, V& cur, V mult) {
  const V next = leapfrog_next(prev, cur, mult);
  prev = cur;
  cur = next;
}
// Lanes from two vectors: (a.lo, b.lo), (a.hi, b.hi), (a.hi, b.lo), (a.lo, b.hi).
[[gnu::always_inline]] inline V low_low(V a, V b) {
  return _mm256_permute2f128_pd(a, b, 0x20);
}
[[gnu::always_inline]] inline V high_high(V a, V b) {
  return _mm256_permute2f128_pd(a, b, 0x31);
}
[[gnu::always_inline]] inline V high_low(V a, V b) {
  return _mm256_permute2f128_pd(a, b, 0x21);
}
[[gnu::always_inline]] inline V low_high(V a, V b) {
  return _mm256_permute2f128_pd(a, b, 0x30);
}

// The same on factors held with each component repeated over its lane.
[[gnu::always_inline]] inline Tw low_low(Tw a, Tw b) {
  return {low_low(a.re, b.re), low_low(a.im, b.im)};
}
[[gnu::always_inline]] inline Tw high_high(Tw a, Tw b) {
  return {high_high(a.re, b.re), high_high(a.im, b.im)};
}
// Back to (re, im) pairs.
[[gnu::always_inline]] inline V joined(Tw w) {
  return _mm256_blend_pd(w.re, w.im, 0b1010);
}
// The leapfrog step on such factors, with mult = m in every element of a lane: the same
// fused operations as leapfrog_next, element for element.
[[gnu::always_inline]] inline Tw leapfrog_next(Tw prev, Tw cur, V mult) {
  return {_mm256_fnmadd_pd(mult, cur.im, prev.re), _mm256_fmadd_pd(mult, cur.re, prev.im)};
}
[[gnu::always_inline]] inline void leapfrog_split(Tw& prev, Tw& cur, V mult) {
  const Tw next = leapfrog_next(prev, cur, mult);
  prev = cur;
  cur = next;
}

// ---- The DFT stage ----

template <bool Conj>
struct DftStage {
  double* x;
  int32_t Q;
  double h;
  Seed seed;
  // (w^k, w^3k) for k = j-1 (previous) and j (current), each component repeated over
  // its lane: the recurrence runs on the factors in the form the products take, so that
  // no step needs a shuffle.
  Tw prev, cur;
  V mult;  // (m1, m1, m3, m3)

  DftStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 4)),
        seed(h + h),
        prev(split(pack({1.0, 0.0}, {1.0, 0.0}))),
        cur(split(pack(seed.w, cube(seed.w)))),
        mult(splat4(seed.m1, seed.m1, seed.m3, seed.m3)) {}

  [[gnu::always_inline]] void reseed(int32_t J) {
    const Cx wj = unit(static_cast<double>(2 * J) * h);
    const Cx wj1 = seed.next(wj);
    prev = split(pack(wj, cube(wj)));
    cur = split(pack(wj1, cube(wj1)));
  }
  [[gnu::always_inline]] void advance() { leapfrog_split(prev, cur, mult); }

  // Neg3 negates the factor of the last quarter.
  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw f1, Tw f3) {
    const V x0 = load_lanes<Conj, Split>(x, lo, hi);
    const V x1 = load_lanes<Conj, Split>(x, lo + Q, hi + Q);
    const V x2 = load_lanes<Conj, Split>(x, lo + 2 * Q, hi + 2 * Q);
    const V x3 = load_lanes<Conj, Split>(x, lo + 3 * Q, hi + 3 * Q);
    const V a = _mm256_add_pd(x0, x2), b = _mm256_add_pd(x1, x3);
    const V c = _mm256_sub_pd(x0, x2), d = _mm256_sub_pd(x1, x3);
    store_lanes<Split>(x, lo, hi, _mm256_add_pd(a, b));
    store_lanes<Split>(x, lo + Q, hi + Q, _mm256_sub_pd(a, b));
    store_lanes<Split>(x, lo + 2 * Q, hi + 2 * Q, mul(add_i(c, d), f1));
    const V y3 = mul(sub_i(c, d), f3);
    store_lanes<Split>(x, lo + 3 * Q, hi + 3 * Q, Neg3 ? negate(y3) : y3);
  }
  [[gnu::always_inline]] void at_pair(int32_t j) {
    const Tw f1 = low_low(prev, cur), f3 = high_high(prev, cur);
    butterfly<false>(j, j + 1, f1, f3);
    butterfly<true>(Q - j - 1, Q - j, mirrored(f1), mirrored(f3));
  }
  [[gnu::always_inline]] void at_zero() {}  // done with Q/2 + 1 in the tail
  // Q/2 - 1 with the current factors and Q/2 with w^(Q/2) = (Cm, Cm), w^(3Q/2) =
  // (-Cm, Cm), Cm the cosine of one more step; then 0 (factors 1) with the mirror Q/2 + 1
  // of Q/2 - 1.
  [[gnu::always_inline]] void at_tail() {
    const int32_t half = Q / 2;
    const V cm = _mm256_permute4x64_pd(leapfrog_next(prev, cur, mult).re, 0);
    const V cur = joined(this->cur);
    const V f1 = _mm256_blend_pd(cur, cm, 0b1100);
    const V f3 =
        _mm256_blend_pd(swap_lanes(cur), _mm256_xor_pd(cm, splat4(-0.0, 0.0, -0.0, 0.0)), 0b1100);
    butterfly<false>(half - 1, half, split(f1), split(f3));
    const V one = splat4(1.0, 0.0, 1.0, 0.0), s = swap_parts(cur);
    butterfly<false, true>(0, half + 1, split(low_low(one, s)), split(low_high(one, negate(s))));
  }
};

// ---- The odd stage ----

struct OddStage {
  double* x;
  int32_t Q;
  double h;
  Seed seed;
  V prev1, cur1;  // (w^k, omega w^k) for k = j-1 and j
  V prev3, cur3;  // (w^3k, omega^3 w^3k)
  V mult1, mult3;

  OddStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 2)),
        seed(h + h),
        prev1(pack({1.0, 0.0}, omega1({1.0, 0.0}))),
        cur1(pack(seed.w, omega1(seed.w))),
        prev3(pack({1.0, 0.0}, omega3({1.0, 0.0}))),
        cur3(pack(cube(seed.w), omega3(cube(seed.w)))),
        mult1(splat4(-seed.m1, seed.m1, -seed.m1, seed.m1)),
        mult3(splat4(-seed.m3, seed.m3, -seed.m3, seed.m3)) {}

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

  // Neg3 negates the factors of quarters 2 and 3.
  template <bool Neg3, bool Split = false>
  [[gnu::always_inline]] void butterfly(int32_t lo, int32_t hi, Tw fa, Tw fb, Tw fc, Tw fd) {
    const V x0 = load_lanes<false, Split>(x, lo, hi);
    const V x1 = load_lanes<false, Split>(x, lo + Q, hi + Q);
    const V x2 = load_lanes<false, Split>(x, lo + 2 * Q, hi + 2 * Q);
    const V x3 = load_lanes<false, Split>(x, lo + 3 * Q, hi + 3 * Q);
    const V u = mul(add_i(x0, x2), fa), v = mul(add_i(x1, x3), fb);
    const V u3 = mul(sub_i(x0, x2), fc), v3 = mul(sub_i(x1, x3), fd);
    store_lanes<Split>(x, lo, hi, _mm256_add_pd(u, v));
    store_lanes<Split>(x, lo + Q, hi + Q, _mm256_sub_pd(u, v));
    if (Neg3) {
      store_lanes<Split>(x, lo + 2 * Q, hi + 2 * Q, negate(_mm256_add_pd(u3, v3)));
      store_lanes<Split>(x, lo + 3 * Q, hi + 3 * Q, _mm256_sub_pd(v3, u3));
    } else {
      store_lanes<Split>(x, lo + 2 * Q, hi + 2 * Q, _mm256_add_pd(u3, v3));
      store_lanes<Split>(x, lo + 3 * Q, hi + 3 * Q, _mm256_sub_pd(u3, v3));
    }
  }
  [[gnu::always_inline]] void at_pair(int32_t j) {
    const Tw fa = split(low_low(prev1, cur1)), fb = split(high_high(prev1, cur1));
    const Tw fc = split(low_low(prev3, cur3)), fd = split(high_high(prev3, cur3));
    butterfly<false>(j, j + 1, fa, fb, fc, fd);
    butterfly<true>(Q - j - 1, Q - j, mirrored(fb), mirrored(fa), mirrored(fd), mirrored(fc));
  }
  [[gnu::always_inline]] void at_zero() {}  // done with Q/2 + 1 in the tail
  // Q/2 - 1 with the current factors and Q/2 with wm = w^(Q/2) from one more step and
  // omega wm = w^(3Q/2) = (Sm, Cm), omega^3 w^(3Q/2) = -wm; then 0 (factors 1, omega, 1,
  // omega^3) with the mirror Q/2 + 1 of Q/2 - 1.
  [[gnu::always_inline]] void at_tail() {
    const int32_t half = Q / 2;
    const V wm = leapfrog_next(prev1, cur1, mult1), wm_swapped = swap_parts(wm);
    butterfly<false>(half - 1, half, split(low_low(cur1, wm)), split(high_low(cur1, wm_swapped)),
                     split(low_low(cur3, wm_swapped)), split(high_low(cur3, negate(wm))));
    const V one = splat4(1.0, 0.0, 1.0, 0.0);
    const V s1 = swap_parts(cur1), s3 = negate(swap_parts(cur3));
    butterfly<false, true>(0, half + 1, split(low_high(one, s1)),
                           split(low_low(splat4(kR, kR, kR, kR), s1)), split(low_high(one, s3)),
                           split(low_low(splat4(-kR, kR, -kR, kR), s3)));
  }
};

// ---- Kernels: the written-out transforms of 8 and 16 values on vectors ----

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
[[gnu::always_inline]] inline V rotate(V z) {
  if constexpr (K0 == 0 && K1 == 0) {
    return z;
  } else {
    constexpr double c0 = cos16(K0), s0 = cos16(K0 - 8), c1 = cos16(K1), s1 = cos16(K1 - 8);
    return mul(z, Tw{splat4(c0, c0, c1, c1), splat4(s0, s0, s1, s1)});
  }
}

// Transforms of 2 values held in one vector: (x0 + x1, x0 - x1) and (x0 + ix1, x0 - ix1).
[[gnu::always_inline]] inline V dft2(V z) {
  return _mm256_fmadd_pd(z, splat4(1, 1, -1, -1), swap_lanes(z));
}
[[gnu::always_inline]] inline V odd2(V z) {
  const V s = swap_lanes(z);
  const V lo = _mm256_blend_pd(z, s, 0b1100), hi = _mm256_blend_pd(s, z, 0b1100);
  return _mm256_fmadd_pd(swap_parts(hi), splat4(-1, 1, 1, -1), lo);
}

// The functions of the kernels are forced inline, so that a kernel quarter is one
// stretch of straight-line code over values held in registers.
template <int P>
[[gnu::always_inline]] inline void dft_vectors(V* v);
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V* v);

// Butterfly of the index pair (2I, 2I + 1) of the DFT stage of P values.
template <int P, int I>
[[gnu::always_inline]] inline void dft_pair(V* v) {
  constexpr int QV = P / 8, j = 2 * I;
  V& x0 = v[I];
  V& x1 = v[I + QV];
  V& x2 = v[I + 2 * QV];
  V& x3 = v[I + 3 * QV];
  const V a = _mm256_add_pd(x0, x2), b = _mm256_add_pd(x1, x3);
  const V c = _mm256_sub_pd(x0, x2), d = _mm256_sub_pd(x1, x3);
  x0 = _mm256_add_pd(a, b);
  x1 = _mm256_sub_pd(a, b);
  x2 = rotate<32 * j / P, 32 * (j + 1) / P>(add_i(c, d));
  x3 = rotate<96 * j / P, 96 * (j + 1) / P>(sub_i(c, d));
}

// Butterfly of the index pair (2I, 2I + 1) of the odd stage of P values.
template <int P, int I>
[[gnu::always_inline]] inline void odd_pair(V* v) {
  constexpr int QV = P / 8, j = 2 * I;
  V& x0 = v[I];
  V& x1 = v[I + QV];
  V& x2 = v[I + 2 * QV];
  V& x3 = v[I + 3 * QV];
  const V u = rotate<16 * j / P, 16 * (j + 1) / P>(add_i(x0, x2));
  const V w = rotate<4 + 16 * j / P, 4 + 16 * (j + 1) / P>(add_i(x1, x3));
  const V u3 = rotate<48 * j / P, 48 * (j + 1) / P>(sub_i(x0, x2));
  const V w3 = rotate<12 + 48 * j / P, 12 + 48 * (j + 1) / P>(sub_i(x1, x3));
  x0 = _mm256_add_pd(u, w);
  x1 = _mm256_sub_pd(u, w);
  x2 = _mm256_add_pd(u3, w3);
  x3 = _mm256_sub_pd(u3, w3);
}

template <int P, int... I>
[[gnu::always_inline]] inline void dft_pairs(V* v, std::integer_sequence<int, I...>) {
  (dft_pair<P, I>(v), ...);
}
template <int P, int... I>
[[gnu::always_inline]] inline void odd_pairs(V* v, std::integer_sequence<int, I...>) {
  (odd_pair<P, I>(v), ...);
}

// DFT of the P values in v[0 .. P/2-1], bit-reversed result. The stage butterflies take
// the index pairs (j, j+1), so P = 4 is a stage with one pair of lanes per quarter.
template <int P>
[[gnu::always_inline]] inline void dft_vectors(V* v) {
  if constexpr (P == 2) {
    v[0] = dft2(v[0]);
  } else if constexpr (P == 4) {
    const V a = _mm256_add_pd(v[0], v[1]), c = _mm256_sub_pd(v[0], v[1]);
    v[0] = dft2(a);
    v[1] = odd2(c);
  } else {
    constexpr int QV = P / 8;
    dft_pairs<P>(v, std::make_integer_sequence<int, QV>{});
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    dft_vectors<P / 4>(v + 3 * QV);
  }
}

// Odd-frequency transform of the P values in v[0 .. P/2-1], bit-reversed result.
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V* v) {
  if constexpr (P == 2) {
    v[0] = odd2(v[0]);
  } else if constexpr (P == 4) {
    const V u = add_i(v[0], v[1]), u3 = sub_i(v[0], v[1]);
    v[0] = dft2(rotate<0, 4>(u));
    v[1] = dft2(rotate<0, 12>(u3));
  } else {
    constexpr int QV = P / 8;
    odd_pairs<P>(v, std::make_integer_sequence<int, QV>{});
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    odd_vectors<P / 4>(v + 3 * QV);
  }
}

template <bool Odd, int... I>
[[gnu::always_inline]] inline void quarter(double* x, std::integer_sequence<int, I...>) {
  constexpr int P = 2 * sizeof...(I);
  V v[P / 2];
  ((v[I] = load2(x, 2 * I)), ...);
  if constexpr (Odd) {
    odd_vectors<P>(v);
  } else {
    dft_vectors<P>(v);
  }
  (store2(x, 2 * I, v[I]), ...);
}

template <int P, bool LastOdd>
void kernel(double* x) {
  constexpr auto vectors = std::make_integer_sequence<int, P / 2>{};
  quarter<false>(x, vectors);
  quarter<true>(x + 2 * P, vectors);
  quarter<false>(x + 4 * P, vectors);
  quarter<LastOdd>(x + 6 * P, vectors);
}

// ---- Blocks of 64 and 128 doubles: stage and kernel in one ----
//
// The stage of a block this small is followed at once by its kernel, so both run on the
// block held in registers (and aligned stack), loaded and stored once. The stage's
// butterflies then take the index pairs (2I, 2I + 1) of the kernel's vectors instead of
// the stage's own pairs, so each index needs its factors on their own: they are the
// factors the stage computes, by the same recurrence from the same seed (the compiler
// evaluates all of them, the length being a constant), with the stage's rules for index
// 0, the middle index Q/2 and the mirrors Q - j. A mirror's product is negated through
// its factor where the stage negates the product itself; both are exact, so the results
// equal those of the stage followed by the kernel bit for bit.

// One step of the leapfrog recurrence, as the stages' fused multiply-adds compute it.
[[gnu::always_inline]] inline Cx leapfrog_step(Cx prev, Cx cur, double m) {
  return {std::fma(-m, cur.im, prev.re), std::fma(m, cur.re, prev.im)};
}
// Values 0 to K-1 of the sequence that starts with first, second.
template <int K>
[[gnu::always_inline]] inline std::array<Cx, K> leapfrog_values(Cx first, Cx second, double m) {
  std::array<Cx, K> v{};
  v[0] = first;
  v[1] = second;
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    ((v[I + 2] = leapfrog_step(v[I], v[I + 1], m)), ...);
  }
  (std::make_integer_sequence<int, K - 2>{});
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
  return {splat4(lo.re, lo.re, hi.re, hi.re), splat4(lo.im, lo.im, hi.im, hi.im)};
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
    [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
      ((f1[J] = J < half    ? w[J]
                : J == half ? Cx{w[half].re, w[half].re}
                            : swapped(w[Q - J]),
        f3[J] = J < half    ? w3[J]
                : J == half ? Cx{-w[half].re, w[half].re}
                            : negated(swapped(w3[Q - J]))),
       ...);
    }
    (std::make_integer_sequence<int, Q>{});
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
    [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
      ((fa[J] = J < half    ? a[J]
                : J == half ? a[half]
                            : swapped(b[Q - J]),
        fb[J] = J < half    ? b[J]
                : J == half ? swapped(a[half])
                            : swapped(a[Q - J]),
        fc[J] = J < half    ? c[J]
                : J == half ? swapped(a[half])
                            : negated(swapped(d[Q - J])),
        fd[J] = J < half    ? d[J]
                : J == half ? negated(a[half])
                            : negated(swapped(c[Q - J]))),
       ...);
    }
    (std::make_integer_sequence<int, Q>{});
  }
};

// Butterflies of the stage of P values on the pairs of vector I of each quarter.
template <int P, int I>
[[gnu::always_inline]] inline void stage_dft_pair(V* v, const DftFactors<P / 4>& f) {
  constexpr int QV = P / 8, j = 2 * I;
  V& x0 = v[I];
  V& x1 = v[I + QV];
  V& x2 = v[I + 2 * QV];
  V& x3 = v[I + 3 * QV];
  const V a = _mm256_add_pd(x0, x2), b = _mm256_add_pd(x1, x3);
  const V c = _mm256_sub_pd(x0, x2), d = _mm256_sub_pd(x1, x3);
  x0 = _mm256_add_pd(a, b);
  x1 = _mm256_sub_pd(a, b);
  x2 = mul(add_i(c, d), pair_factor(f.f1[j], f.f1[j + 1]));
  x3 = mul(sub_i(c, d), pair_factor(f.f3[j], f.f3[j + 1]));
}
template <int P, int I>
[[gnu::always_inline]] inline void stage_odd_pair(V* v, const OddFactors<P / 4>& f) {
  constexpr int QV = P / 8, j = 2 * I;
  V& x0 = v[I];
  V& x1 = v[I + QV];
  V& x2 = v[I + 2 * QV];
  V& x3 = v[I + 3 * QV];
  const V u = mul(add_i(x0, x2), pair_factor(f.fa[j], f.fa[j + 1]));
  const V w = mul(add_i(x1, x3), pair_factor(f.fb[j], f.fb[j + 1]));
  const V u3 = mul(sub_i(x0, x2), pair_factor(f.fc[j], f.fc[j + 1]));
  const V w3 = mul(sub_i(x1, x3), pair_factor(f.fd[j], f.fd[j + 1]));
  x0 = _mm256_add_pd(u, w);
  x1 = _mm256_sub_pd(u, w);
  x2 = _mm256_add_pd(u3, w3);
  x3 = _mm256_sub_pd(u3, w3);
}

// Stage and kernel of a block of P = 32 or 64 values (n = 64 or 128 doubles).
template <int P, bool Odd>
[[gnu::always_inline]] inline void small_block(double* x) {
  constexpr int QV = P / 8;
  V v[P / 2];
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    ((v[I] = load2(x, 2 * I)), ...);
  }
  (std::make_integer_sequence<int, P / 2>{});
  if constexpr (Odd) {
    const OddFactors<P / 4> f;
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
      (stage_odd_pair<P, I>(v, f), ...);
    }
    (std::make_integer_sequence<int, QV>{});
  } else {
    const DftFactors<P / 4> f;
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
      (stage_dft_pair<P, I>(v, f), ...);
    }
    (std::make_integer_sequence<int, QV>{});
  }
  dft_vectors<P / 4>(v);
  odd_vectors<P / 4>(v + QV);
  dft_vectors<P / 4>(v + 2 * QV);
  if constexpr (Odd) {
    odd_vectors<P / 4>(v + 3 * QV);
  } else {
    dft_vectors<P / 4>(v + 3 * QV);
  }
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (store2(x, 2 * I, v[I]), ...);
  }
  (std::make_integer_sequence<int, P / 2>{});
}

// ---- Bit reversal by blocks ----
//
// The walk of the portable build (low part A of the reversed index, t < A) taken in
// blocks: rows rev(A0 + a) at columns t0 + c exchange with rows rev(t0 + c) at columns
// A0 + a, for a, c < 4, a 4 x 4 transpose between two blocks in which every row segment
// is one cache line (two when the data is only 8-byte aligned). The 4 x 4 blocks are
// grouped into outer blocks of 8 x 8 or 16 x 16, so that each page that a row lies in is
// visited for 128 or 256 bytes instead of 64: at large lengths the walk is bound by
// address translation. Blocks on the diagonal t0 = A0 are transposed in place (or, for
// middle parts 01 and 10, exchanged with each other).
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
  V v0, v1, v2, v3;  // one vector of each of the four rows
};

template <bool Conj>
[[gnu::always_inline]] inline V load_row(const double* p) {
  const V v = _mm256_loadu_pd(p);
  return Conj ? conjugate(v) : v;
}
// Vector h (0 or 1) of every row.
template <bool Conj>
[[gnu::always_inline]] inline Half load_half(const double* p, Rows r, int h) {
  return {load_row<Conj>(p + 4 * h), load_row<Conj>(p + r.r1 + 4 * h),
          load_row<Conj>(p + r.r2 + 4 * h), load_row<Conj>(p + r.r3 + 4 * h)};
}
// Rows i and i + 1 of the transpose: values i and i + 1 (vector i/2) of the four rows.
[[gnu::always_inline]] inline void store_transposed(double* p0, double* p1, const Half& u) {
  _mm256_storeu_pd(p0, low_low(u.v0, u.v1));
  _mm256_storeu_pd(p0 + 4, low_low(u.v2, u.v3));
  _mm256_storeu_pd(p1, high_high(u.v0, u.v1));
  _mm256_storeu_pd(p1 + 4, high_high(u.v2, u.v3));
}
// Exchanges the 4 x 4 block at p with the transpose of the one at q (p == q transposes in
// place). Rows 0 and 1 of a result come from the first vectors of the other block's rows,
// rows 2 and 3 from the second vectors; each row is read whole before it is written, and
// only half of each block is held at a time.
template <bool Conj>
[[gnu::always_inline]] inline void exchange_quads(double* p, double* q, Rows r) {
  const Half pa = load_half<Conj>(p, r, 0), qa = load_half<Conj>(q, r, 0);
  const V pb0 = load_row<Conj>(p + 4), pb1 = load_row<Conj>(p + r.r1 + 4);
  const V qb0 = load_row<Conj>(q + 4), qb1 = load_row<Conj>(q + r.r1 + 4);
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
  const V b0 = load_row<Conj>(p + 4), b1 = load_row<Conj>(p + r.r1 + 4);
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

// The walk over the blocks for the middle parts of class C, in outer blocks of B x B.
template <bool Conj, int32_t K, int32_t C, int32_t B>
[[gnu::noinline]] void walk_blocks(int32_t n, double* x, int32_t L) {
  const int32_t N = n / 2;
  const int32_t b = 1 << L;
  const Rows rows{n / 2, n / 4, 3 * (n / 4)};  // rev(1), rev(2), rev(3), in doubles
  const std::ptrdiff_t mid = 2 * static_cast<std::ptrdiff_t>(b);
  const int32_t sub = N / 8;         // rev(4) in the top L bits
  const int32_t step = (N / 2) / B;  // rev(B)
  int32_t H1 = 0;                    // rev(A1) in the top L bits
  for (int32_t A1 = 0; A1 < b; A1 += B) {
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
    if (A1 + B < b) H1 = advance_reversed(H1, step);
  }
}

// Walks the parts of every class in turn (Each = 0), or all parts at once (Each = -1).
template <bool Conj, int32_t Each, int32_t B>
void walk_parts(int32_t n, double* x, int32_t L) {
  int32_t m = 0;
  while ((1 << m) < n / 2) ++m;
  if (m - 2 * L == 1) {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 1, -1, B>(n, x, L);
    } else {
      walk_blocks<Conj, 1, 0, B>(n, x, L);
      walk_blocks<Conj, 1, 1, B>(n, x, L);
    }
  } else {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 2, -1, B>(n, x, L);
    } else {
      walk_blocks<Conj, 2, 0, B>(n, x, L);
      walk_blocks<Conj, 2, 1, B>(n, x, L);
      walk_blocks<Conj, 2, 2, B>(n, x, L);
    }
  }
}

template <bool Conj>
void permute(int32_t n, double* x) {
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
      walk_parts<Conj, -1, 4>(n, x, L);
    } else if (K == 1 && b >= 64) {
      walk_parts<Conj, -1, 8>(n, x, L);
    } else {
      walk_parts<Conj, -1, 16>(n, x, L);
    }
  } else if (n < (1 << 21)) {
    walk_parts<Conj, 0, 8>(n, x, L);
  } else {
    walk_parts<Conj, 0, 16>(n, x, L);
  }
}

}  // namespace

template <>
void fft_stage_dft<FftIsa::avx2>(int32_t n, double* block) {
  fft_detail::run_stage<DftStage<false>>(n, block);
}

template <>
void fft_stage_dft_conj<FftIsa::avx2>(int32_t n, double* block) {
  fft_detail::run_stage<DftStage<true>>(n, block);
}

template <>
void fft_stage_odd<FftIsa::avx2>(int32_t n, double* block) {
  fft_detail::run_stage<OddStage>(n, block);
}

template <>
void fft_kernel_dft<FftIsa::avx2>(int32_t n, double* block) {
  if (n == 128) {
    kernel<16, false>(block);
  } else {
    kernel<8, false>(block);
  }
}

template <>
void fft_kernel_odd<FftIsa::avx2>(int32_t n, double* block) {
  if (n == 128) {
    kernel<16, true>(block);
  } else {
    kernel<8, true>(block);
  }
}

template <>
void fft_dft_small_block<FftIsa::avx2>(int32_t n, double* block) {
  if (n == 128) {
    small_block<64, false>(block);
  } else {
    small_block<32, false>(block);
  }
}

template <>
void fft_odd_small_block<FftIsa::avx2>(int32_t n, double* block) {
  if (n == 128) {
    small_block<64, true>(block);
  } else {
    small_block<32, true>(block);
  }
}

template <>
void fft_bitrev<FftIsa::avx2>(int32_t n, double* data) {
  permute<false>(n, data);
}

template <>
void fft_bitrev_conj<FftIsa::avx2>(int32_t n, double* data) {
  permute<true>(n, data);
}

}  // namespace agmpi
