// Complex arithmetic on two values at once, and the twiddle factors of the FFT body.
//
// Twiddle factors are made as they are needed, never read from a table: sine and cosine
// from the library once per run of kRun indices (unit, and turn for the radix-m stage,
// which are the body's only library calls), the leapfrog recurrence
//   w^(k+1) = w^(k-1) + 2 sin(theta) * i * w^k
// (exact in exact arithmetic) in between, and the constants exp(i pi k/16) of the
// written-out kernels. The seeds are scalar code, the same in both builds; the recurrence
// and the products round as simd::fma does, once in the AVX2 build and twice in the
// portable one, so the two builds agree to rounding error, not bit for bit.
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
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

// ---- Constant factors ----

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

// The factors exp(i pi K0/16) in the low lane and exp(i pi K1/16) in the high lane, known
// when the code is built; factors of 1 in both lanes take no product at all.
template <int K0, int K1>
struct Rotation {};
template <int K0, int K1>
[[gnu::always_inline]] inline V4 mul(V4 z, Rotation<K0, K1>) {
  if constexpr (K0 == 0 && K1 == 0) {
    return z;
  } else {
    constexpr double c0 = cos16(K0), s0 = cos16(K0 - 8), c1 = cos16(K1), s1 = cos16(K1 - 8);
    return mul(z, Tw{simd::set4(c0, c0, c1, c1), simd::set4(s0, s0, s1, s1)});
  }
}

}  // namespace
}  // namespace agmpi::fft_body
