// The vector types that the vector sources are written in, and their operations.
//
// Include this only after simd/target_*_begin.h. Everything here is written with the
// compilers' vector extensions and compiled anew in each build, with internal linkage:
// in the AVX2 build a V4 is one 256-bit register, in the portable build the compiler
// makes it of two SSE2 or NEON registers (or of plain doubles). Only the operations that
// the baseline lacks as one instruction differ between the builds, and only in how they
// round: fma() fuses where FMA exists (AVX2) and rounds the product on its own elsewhere.
// Every other operation is the IEEE operation of each element on its own, the same in
// every build.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

namespace agmpi::simd {
namespace {

// Four doubles: two complex values re0, im0, re1, im1, or four lanes of one quantity.
typedef double V4 __attribute__((vector_size(32)));
// Two doubles, one complex value.
typedef double V2 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int64_t L4 __attribute__((vector_size(32)));

// Unaligned; the AVX2 build names the floating-point moves, which GCC would otherwise
// make integer moves (vmovdqu) from the copies.
[[gnu::always_inline]] inline V4 load4(const double* p) {
#if AGMPI_SIMD_AVX2
  return _mm256_loadu_pd(p);
#else
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
#endif
}
[[gnu::always_inline]] inline void store4(double* p, V4 v) {
#if AGMPI_SIMD_AVX2
  _mm256_storeu_pd(p, v);
#else
  std::memcpy(p, &v, sizeof v);
#endif
}
// The value as a register holds it. Where registers run short GCC 12 reads a loaded
// value from memory again at each of its uses instead of keeping it (the DFT stage's
// loop loaded every input twice); a value passed through here is opaque to the compiler
// and stays in a register. In the portable build, which has half the register width and
// no such loop in its hot paths, it is the value itself.
[[gnu::always_inline]] inline V4 in_register(V4 v) {
#if AGMPI_SIMD_AVX2
  asm("" : "+x"(v));
#endif
  return v;
}
[[gnu::always_inline]] inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store2(double* p, V2 v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline V4 set4(double a, double b, double c, double d) {
  return V4{a, b, c, d};
}
[[gnu::always_inline]] inline V4 splat(double a) {
  return V4{a, a, a, a};
}

// The low and high complex value of a V4, and a V4 made of two of them.
[[gnu::always_inline]] inline V2 low(V4 v) {
  return __builtin_shufflevector(v, v, 0, 1);
}
[[gnu::always_inline]] inline V2 high(V4 v) {
#if AGMPI_SIMD_AVX2
  return _mm256_extractf128_pd(v, 1);
#else
  return __builtin_shufflevector(v, v, 2, 3);
#endif
}
[[gnu::always_inline]] inline V4 join(V2 lo, V2 hi) {
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}

// Rearrangements within a V4. Those that move values between the two 128-bit halves
// name their AVX2 instruction (vperm2f128, vblendpd, vextractf128): from the generic
// shuffle GCC 12 picks vpermpd, which is slower on many x86-64 cores.
[[gnu::always_inline]] inline V4 swap_parts(V4 z) {  // (im0, re0, im1, re1)
  return __builtin_shufflevector(z, z, 1, 0, 3, 2);
}
[[gnu::always_inline]] inline V4 swap_lanes(V4 z) {  // (re1, im1, re0, im0)
#if AGMPI_SIMD_AVX2
  return _mm256_permute2f128_pd(z, z, 0x01);
#else
  return __builtin_shufflevector(z, z, 2, 3, 0, 1);
#endif
}
[[gnu::always_inline]] inline V4 dup_even(V4 z) {  // (re0, re0, re1, re1)
  return __builtin_shufflevector(z, z, 0, 0, 2, 2);
}
[[gnu::always_inline]] inline V4 dup_odd(V4 z) {  // (im0, im0, im1, im1)
  return __builtin_shufflevector(z, z, 1, 1, 3, 3);
}
[[gnu::always_inline]] inline V4 dup_first(V4 z) {  // element 0 in all four
#if AGMPI_SIMD_AVX2
  return _mm256_permute4x64_pd(z, 0);
#else
  return __builtin_shufflevector(z, z, 0, 0, 0, 0);
#endif
}
// Lanes from two V4s: (a.lo, b.lo), (a.hi, b.hi), (a.hi, b.lo), (a.lo, b.hi).
[[gnu::always_inline]] inline V4 low_low(V4 a, V4 b) {
#if AGMPI_SIMD_AVX2
  return _mm256_permute2f128_pd(a, b, 0x20);
#else
  return __builtin_shufflevector(a, b, 0, 1, 4, 5);
#endif
}
[[gnu::always_inline]] inline V4 high_high(V4 a, V4 b) {
#if AGMPI_SIMD_AVX2
  return _mm256_permute2f128_pd(a, b, 0x31);
#else
  return __builtin_shufflevector(a, b, 2, 3, 6, 7);
#endif
}
[[gnu::always_inline]] inline V4 high_low(V4 a, V4 b) {
#if AGMPI_SIMD_AVX2
  return _mm256_permute2f128_pd(a, b, 0x21);
#else
  return __builtin_shufflevector(a, b, 2, 3, 4, 5);
#endif
}
[[gnu::always_inline]] inline V4 low_high(V4 a, V4 b) {
#if AGMPI_SIMD_AVX2
  return _mm256_blend_pd(a, b, 0b1100);
#else
  return __builtin_shufflevector(a, b, 0, 1, 6, 7);
#endif
}
// Even elements of a, odd elements of b.
[[gnu::always_inline]] inline V4 even_odd(V4 a, V4 b) {
  return __builtin_shufflevector(a, b, 0, 5, 2, 7);
}

// Sign flips by the sign bit alone (exact): the even elements, and the odd ones, which
// conjugates two complex values.
[[gnu::always_inline]] inline V4 flip_signs(V4 z, L4 mask) {
  return reinterpret_cast<V4>(reinterpret_cast<L4>(z) ^ mask);
}
[[gnu::always_inline]] inline V4 negate_even(V4 z) {
  return flip_signs(z, L4{INT64_MIN, 0, INT64_MIN, 0});
}
[[gnu::always_inline]] inline V4 conjugate(V4 z) {
  return flip_signs(z, L4{0, INT64_MIN, 0, INT64_MIN});
}
// (a0 - b0, a1 + b1, a2 - b2, a3 + b3), one rounding per element.
[[gnu::always_inline]] inline V4 sub_add(V4 a, V4 b) {
#if AGMPI_SIMD_AVX2
  return _mm256_addsub_pd(a, b);
#else
  return a + negate_even(b);
#endif
}

// a + (S0 b0, S1 b1, S2 b2, S3 b3) for signs S of +1 or -1: the sign changes are exact,
// so one rounding per element in every build (the AVX2 build multiplies by the signs in a
// fused multiply-add, one instruction).
template <int S0, int S1, int S2, int S3>
[[gnu::always_inline]] inline V4 add_signed(V4 a, V4 b) {
  static_assert((S0 == 1 || S0 == -1) && (S1 == 1 || S1 == -1) && (S2 == 1 || S2 == -1) &&
                (S3 == 1 || S3 == -1));
#if AGMPI_SIMD_AVX2
  return _mm256_fmadd_pd(b, V4{S0, S1, S2, S3}, a);
#else
  return a + flip_signs(b, L4{S0 < 0 ? INT64_MIN : 0, S1 < 0 ? INT64_MIN : 0,
                              S2 < 0 ? INT64_MIN : 0, S3 < 0 ? INT64_MIN : 0});
#endif
}

// a * b + c on doubles, rounded as fma on V4 below: once in the AVX2 build, twice
// elsewhere. Scalar code that must reproduce a vector recurrence element for element
// uses this.
[[gnu::always_inline]] inline double fma(double a, double b, double c) {
#if AGMPI_SIMD_AVX2
  return __builtin_fma(a, b, c);
#else
  return a * b + c;
#endif
}
// a * b + c: one rounding where FMA exists (the AVX2 build), two elsewhere.
[[gnu::always_inline]] inline V4 fma(V4 a, V4 b, V4 c) {
#if AGMPI_SIMD_AVX2
  return _mm256_fmadd_pd(a, b, c);
#else
  return a * b + c;
#endif
}
// c - a * b, rounded as fma.
[[gnu::always_inline]] inline V4 fnma(V4 a, V4 b, V4 c) {
#if AGMPI_SIMD_AVX2
  return _mm256_fnmadd_pd(a, b, c);
#else
  return c - a * b;
#endif
}
// a * b - c in the even elements and a * b + c in the odd ones, rounded as fma.
[[gnu::always_inline]] inline V4 fma_sub_add(V4 a, V4 b, V4 c) {
#if AGMPI_SIMD_AVX2
  return _mm256_fmaddsub_pd(a, b, c);
#else
  return a * b + negate_even(c);
#endif
}

// Truncation toward zero, and the conversion to 32-bit integers that truncates; both
// exact for every value below 2^31 in magnitude, the only values they are given.
[[gnu::always_inline]] inline I4 to_int32(V4 v) {
  return __builtin_convertvector(v, I4);
}
[[gnu::always_inline]] inline V4 trunc(V4 v) {
#if AGMPI_SIMD_AVX2
  return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#else
  return __builtin_convertvector(to_int32(v), V4);
#endif
}

// A compile-time loop: f(std::integral_constant<int, I>) for I = 0 .. Count-1.
template <int Count, class F>
[[gnu::always_inline]] inline void unrolled(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

}  // namespace
}  // namespace agmpi::simd
