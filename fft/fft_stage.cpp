// The butterfly stages, portable build.
//
// A stage combines the four quarters of a block and multiplies by twiddle factors that
// it computes as it goes: no table. Sine and cosine come from the library once per run
// of 64 indices; in between, the leapfrog recurrence
//   w^(k+1) = w^(k-1) + 2 sin(theta) * i * w^k
// (exact in exact arithmetic) gives each next factor for two multiplications and two
// additions, and reseeding every 64 indices keeps its rounding error within a few ulps.
// Each computed factor serves two indices, j and Q - j, whose factors differ only by an
// exchange of components (and a sign for the cubed ones), so only the indices up to
// Q/2 are generated.
#include <cmath>

#include "fft/fft_cx.h"
#include "fft/fft_internal.h"
#include "fft/fft_stage_order.h"

namespace agmpi {
namespace {

using fft_detail::add_i;
using fft_detail::Cx;
using fft_detail::load;
using fft_detail::mul;
using fft_detail::mul_diag_minus;
using fft_detail::mul_diag_plus;
using fft_detail::store;
using fft_detail::sub_i;

constexpr double kR = 0.7071067811865476;  // cos(pi/4)
using fft_detail::kHalfPi;
using fft_detail::run_stage;

Cx unit(double angle) {
  return {std::cos(angle), std::sin(angle)};
}

// Two consecutive values of a twiddle sequence and the multiplier 2 sin(step).
struct Leapfrog {
  Cx prev, cur;
  double m;
  void advance() {
    const Cx next{prev.re - m * cur.im, prev.im + m * cur.re};
    prev = cur;
    cur = next;
  }
};

// w^3 from w by the triple-angle formulas.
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
// Factors of index Q - j from those of j.
inline Cx swapped(Cx w) {
  return {w.im, w.re};
}
inline Cx swapped_neg(Cx w) {
  return {-w.im, -w.re};
}

// The first factor w = (c1, s1) = exp(i theta) and the multipliers of both sequences.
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

// The DFT stage: x[j] = (x0 + x2) + (x1 + x3), x[j+Q] = (x0 + x2) - (x1 + x3),
// x[j+2Q] = ((x0 - x2) + i(x1 - x3)) w^j, x[j+3Q] = ((x0 - x2) - i(x1 - x3)) w^3j,
// w = exp(2 pi i/P). Conj reads the block conjugated.
template <bool Conj>
struct DftStage {
  double* x;
  int32_t Q;
  double h;
  Seed seed;
  Leapfrog w1, w3;

  DftStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 4)),
        seed(h + h),
        w1{{1.0, 0.0}, seed.w, seed.m1},
        w3{{1.0, 0.0}, cube(seed.w), seed.m3} {}

  void reseed(int32_t J) {
    const Cx wj = unit(static_cast<double>(2 * J) * h);
    const Cx wj1 = seed.next(wj);
    w1.prev = wj;
    w1.cur = wj1;
    w3.prev = cube(wj);
    w3.cur = cube(wj1);
  }
  void advance() {
    w1.advance();
    w3.advance();
  }

  struct Sums {
    Cx a, b, c, d;
  };
  Sums read(int32_t j) const {
    const Cx x0 = load<Conj>(x, j), x1 = load<Conj>(x, j + Q);
    const Cx x2 = load<Conj>(x, j + 2 * Q), x3 = load<Conj>(x, j + 3 * Q);
    return {x0 + x2, x1 + x3, x0 - x2, x1 - x3};
  }
  void write(int32_t j, const Sums& s, Cx y2, Cx y3) {
    store(x, j, s.a + s.b);
    store(x, j + Q, s.a - s.b);
    store(x, j + 2 * Q, y2);
    store(x, j + 3 * Q, y3);
  }
  void butterfly(int32_t j, Cx f1, Cx f3) {
    const Sums s = read(j);
    write(j, s, mul(add_i(s.c, s.d), f1), mul(sub_i(s.c, s.d), f3));
  }

  void at_zero() {
    const Sums s = read(0);
    write(0, s, add_i(s.c, s.d), sub_i(s.c, s.d));
  }
  void at_pair(int32_t j) {
    butterfly(j, w1.prev, w3.prev);
    butterfly(j + 1, w1.cur, w3.cur);
    butterfly(Q - j, swapped(w1.prev), swapped_neg(w3.prev));
    butterfly(Q - j - 1, swapped(w1.cur), swapped_neg(w3.cur));
  }
  // w^(Q/2) = exp(i pi/4) = (Cm, Cm) and w^(3Q/2) = (-Cm, Cm), with Cm the cosine of
  // one more recurrence step.
  void at_tail() {
    const int32_t half = Q / 2;
    butterfly(half - 1, w1.cur, w3.cur);
    butterfly(half + 1, swapped(w1.cur), swapped_neg(w3.cur));
    const double cm = w1.prev.re - w1.m * w1.cur.im;
    const Sums s = read(half);
    write(half, s, mul_diag_plus(add_i(s.c, s.d), cm), mul_diag_minus(sub_i(s.c, s.d), -cm));
  }
};

// The odd stage, with u = x0 + i x2, v = x1 + i x3, u' = x0 - i x2, v' = x1 - i x3:
// x[j] = u w^j + v omega w^j, x[j+Q] = u w^j - v omega w^j,
// x[j+2Q] = u' w^3j + v' omega^3 w^3j, x[j+3Q] = u' w^3j - v' omega^3 w^3j,
// w = exp(i pi/P), omega = exp(i pi/4).
struct OddStage {
  double* x;
  int32_t Q;
  double h;
  Seed seed;
  Leapfrog a, b, c, d;  // w^j, omega w^j, w^3j, omega^3 w^3j

  OddStage(int32_t n, double* block)
      : x(block),
        Q(n / 8),
        h(kHalfPi / (n / 2)),
        seed(h + h),
        a{{1.0, 0.0}, seed.w, seed.m1},
        b{omega1({1.0, 0.0}), omega1(seed.w), seed.m1},
        c{{1.0, 0.0}, cube(seed.w), seed.m3},
        d{omega3({1.0, 0.0}), omega3(cube(seed.w)), seed.m3} {}

  void reseed(int32_t J) {
    const Cx wj = unit(static_cast<double>(2 * J) * h);
    const Cx wj1 = seed.next(wj);
    a.prev = wj;
    a.cur = wj1;
    b.prev = omega1(wj);
    b.cur = omega1(wj1);
    c.prev = cube(wj);
    c.cur = cube(wj1);
    d.prev = omega3(c.prev);
    d.cur = omega3(c.cur);
  }
  void advance() {
    a.advance();
    b.advance();
    c.advance();
    d.advance();
  }

  template <class Twiddle1, class Twiddle3>
  void combine(int32_t j, Twiddle1 t1, Twiddle3 t3) {
    const Cx x0 = load(x, j), x1 = load(x, j + Q);
    const Cx x2 = load(x, j + 2 * Q), x3 = load(x, j + 3 * Q);
    const auto [u, v] = t1(add_i(x0, x2), add_i(x1, x3));
    const auto [u3, v3] = t3(sub_i(x0, x2), sub_i(x1, x3));
    store(x, j, u + v);
    store(x, j + Q, u - v);
    store(x, j + 2 * Q, u3 + v3);
    store(x, j + 3 * Q, u3 - v3);
  }
  void butterfly(int32_t j, Cx fa, Cx fb, Cx fc, Cx fd) {
    combine(
        j,
        [&](Cx u, Cx v) {
          return std::pair{mul(u, fa), mul(v, fb)};
        },
        [&](Cx u, Cx v) {
          return std::pair{mul(u, fc), mul(v, fd)};
        });
  }
  void mirrored(int32_t j, Cx fa, Cx fb, Cx fc, Cx fd) {
    butterfly(j, swapped(fb), swapped(fa), swapped_neg(fd), swapped_neg(fc));
  }

  // Factors 1, omega = (r, r), 1, omega^3 = (-r, r).
  void at_zero() {
    combine(
        0,
        [](Cx u, Cx v) {
          return std::pair{u, mul_diag_plus(v, kR)};
        },
        [](Cx u, Cx v) {
          return std::pair{u, mul_diag_minus(v, -kR)};
        });
  }
  void at_pair(int32_t j) {
    butterfly(j, a.prev, b.prev, c.prev, d.prev);
    butterfly(j + 1, a.cur, b.cur, c.cur, d.cur);
    mirrored(Q - j, a.prev, b.prev, c.prev, d.prev);
    mirrored(Q - j - 1, a.cur, b.cur, c.cur, d.cur);
  }
  // One more step gives w^(Q/2) = (Cm, Sm) = exp(i pi/8); the other factors of Q/2
  // follow from it.
  void at_tail() {
    const int32_t half = Q / 2;
    butterfly(half - 1, a.cur, b.cur, c.cur, d.cur);
    mirrored(half + 1, a.cur, b.cur, c.cur, d.cur);
    const Cx wm{a.prev.re - a.m * a.cur.im, a.prev.im + a.m * a.cur.re};
    butterfly(half, wm, swapped(wm), swapped(wm), {-wm.re, -wm.im});
  }
};

}  // namespace

template <>
void fft_stage_dft<FftIsa::portable>(int32_t n, double* block) {
  run_stage<DftStage<false>>(n, block);
}

template <>
void fft_stage_dft_conj<FftIsa::portable>(int32_t n, double* block) {
  run_stage<DftStage<true>>(n, block);
}

template <>
void fft_stage_odd<FftIsa::portable>(int32_t n, double* block) {
  run_stage<OddStage>(n, block);
}

}  // namespace agmpi
