// Complex values as pairs of doubles, the few operations the portable build of the
// engine is written in, and a compile-time loop for the written-out transforms.
#pragma once

#include <cstdint>
#include <utility>

namespace agmpi::fft_detail {

struct Cx {
  double re, im;
};

inline Cx operator+(Cx a, Cx b) {
  return {a.re + b.re, a.im + b.im};
}
inline Cx operator-(Cx a, Cx b) {
  return {a.re - b.re, a.im - b.im};
}
// a + i*b and a - i*b without a multiplication.
inline Cx add_i(Cx a, Cx b) {
  return {a.re - b.im, a.im + b.re};
}
inline Cx sub_i(Cx a, Cx b) {
  return {a.re + b.im, a.im - b.re};
}
// (p + iq)(c + is) = (c*p - s*q) + i(s*p + c*q).
inline Cx mul(Cx z, Cx w) {
  return {w.re * z.re - w.im * z.im, w.im * z.re + w.re * z.im};
}
// z times (a, e*a) with e = +1 or -1, a factor whose components are equal in size:
// two multiplications instead of four.
inline Cx mul_diag_plus(Cx z, double a) {
  return {a * (z.re - z.im), a * (z.re + z.im)};
}
inline Cx mul_diag_minus(Cx z, double a) {
  return {a * (z.re + z.im), a * (z.im - z.re)};
}

// Value j of an interleaved array; Conj reads its complex conjugate.
template <bool Conj = false>
inline Cx load(const double* x, int32_t j) {
  return {x[2 * j], Conj ? -x[2 * j + 1] : x[2 * j + 1]};
}
inline void store(double* x, int32_t j, Cx v) {
  x[2 * j] = v.re;
  x[2 * j + 1] = v.im;
}

// Calls f(std::integral_constant<int, I>) for I = 0 .. Count-1, written out.
template <int Count, class F>
inline void unrolled(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

}  // namespace agmpi::fft_detail
