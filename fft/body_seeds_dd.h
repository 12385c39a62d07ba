// Twiddle seeds in two doubles, for the backward radix-m stage (fft/body_radix_m.h).
//
// That stage is the backward transform's last step: its factors multiply values of the
// size of the result and nothing after it averages their errors out, so it takes
// factors rounded once from values exact far below a last place. The library's sine and
// cosine give a seed to within a last place, and every factor of a run would inherit
// that error; here a value is carried as hi + lo, |lo| below half a last place of hi,
// and its few products keep some 100 bits. exp(i a) itself comes from the series of
// sine and cosine at a / 32 and five squarings; the seeds of the runs come from it by
// products, in an order fixed by the run's index alone.
//
// Scalar code, with std::fma (the instruction, or the library's correctly rounded
// function where the build has none), so that every build computes the same bits. No
// simd types: the round-off harness (tools/roundoff) computes the same seeds with it.
#pragma once

#include <cmath>
#include <cstdint>

namespace agmpi::fft_body {
namespace {

struct Dd {
  double hi, lo;
};
struct CxDd {
  Dd re, im;
};

// a + b exactly as hi + lo; the fast form needs |a| >= |b| or a = 0.
inline Dd dd_sum(double a, double b) {
  const double s = a + b, bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
inline Dd dd_fast_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}
inline Dd dd_add(Dd x, Dd y) {
  const Dd s = dd_sum(x.hi, y.hi);
  return dd_fast_sum(s.hi, s.lo + (x.lo + y.lo));
}
inline Dd dd_neg(Dd x) {
  return {-x.hi, -x.lo};
}
inline Dd dd_mul(Dd x, Dd y) {
  const double p = x.hi * y.hi;
  return dd_fast_sum(p, std::fma(x.hi, y.hi, -p) + (x.hi * y.lo + x.lo * y.hi));
}
// x / d for a double d; the remainder of the first quotient is exact by fma.
inline Dd dd_div(Dd x, double d) {
  const double q = x.hi / d;
  return dd_fast_sum(q, (std::fma(-q, d, x.hi) + x.lo) / d);
}
inline CxDd cdd_mul(CxDd a, CxDd b) {
  return {dd_add(dd_mul(a.re, b.re), dd_neg(dd_mul(a.im, b.im))),
          dd_add(dd_mul(a.re, b.im), dd_mul(a.im, b.re))};
}
inline CxDd cdd_conj(CxDd a) {
  return {a.re, dd_neg(a.im)};
}

// exp(2 pi i r/M), 0 <= r < M, in two doubles: the angle reduced to the first octant in
// integers as turn() does, a = (pi/2) x/M in two doubles, the series at a/32 (|a/32|
// below 0.025, where the terms to the 15th power leave less than 10^-36), and five
// squarings, each of which doubles the relative error, to some 2^-100.
inline CxDd turn_dd(int64_t r, int64_t M) {
  constexpr Dd kHalfPiDd{1.5707963267948966, 6.123233995736766e-17};
  const int64_t quadrant = (4 * r) / M, rest = 4 * r - quadrant * M;
  const bool upper = 2 * rest > M;
  const double x = static_cast<double>(upper ? M - rest : rest), m = static_cast<double>(M);
  const double q = x / m;
  const Dd a = dd_mul(kHalfPiDd, dd_fast_sum(q, std::fma(-q, m, x) / m));
  const Dd b{a.hi / 32, a.lo / 32};
  const Dd t = dd_mul(b, b);
  Dd s = b, c{1.0, 0.0}, ts = b, tc{1.0, 0.0};
  for (int k = 1; k <= 7; ++k) {
    ts = dd_div(dd_mul(ts, t), -static_cast<double>((2 * k) * (2 * k + 1)));
    tc = dd_div(dd_mul(tc, t), -static_cast<double>((2 * k - 1) * (2 * k)));
    s = dd_add(s, ts);
    c = dd_add(c, tc);
  }
  CxDd w{c, s};
  for (int k = 0; k < 5; ++k) {
    const Dd cs = dd_mul(w.re, w.im);
    w = {dd_add(dd_mul(w.re, w.re), dd_neg(dd_mul(w.im, w.im))), {2 * cs.hi, 2 * cs.lo}};
  }
  if (upper) w = {w.im, w.re};
  switch (quadrant) {
    case 1:
      return {dd_neg(w.im), w.re};
    case 2:
      return {dd_neg(w.re), dd_neg(w.im)};
    case 3:
      return {w.im, dd_neg(w.re)};
    default:
      return w;
  }
}

// The seeds of the backward radix-m stage's runs of `run` indices, hi + lo of
// conj(w_s)^n0 for the rows s = 1 .. S, w_s = exp(2 pi i s/M): run j (n0 = run j) takes
// V_s^(j mod run) times W_s^(j / run), V_s = conj(w_s)^run and W_s = V_s^run, each power
// by products in turn from 1, so that a run's seed is the same whichever run the stage
// starts at. V_1 is turn_dd's; V_s, W_s and the powers are products, each losing a few
// bits of some 100: some 2^-80 after the 2^11 blocks of the longest rows.
template <int S>
struct BackwardSeeds {
  CxDd v[S], w[S], block[S], run[S];
  int32_t j = 0, per_block;

  // The seeds of the run that starts at first, in a stage of rows of P indices.
  BackwardSeeds(int64_t M, int32_t P, int32_t run_length, int32_t first) : per_block(run_length) {
    for (int s = 0; s < S; ++s) block[s] = run[s] = CxDd{{1.0, 0.0}, {0.0, 0.0}};
    if (P <= run_length) return;
    v[0] = cdd_conj(turn_dd(run_length % M, M));
    for (int s = 1; s < S; ++s) v[s] = cdd_mul(v[s - 1], v[0]);
    for (int s = 0; s < S; ++s) {
      w[s] = v[s];
      for (int32_t b = 1; b < run_length; b *= 2) w[s] = cdd_mul(w[s], w[s]);
    }
    while (j < first / run_length) next();
  }
  // On to the next run.
  void next() {
    ++j;
    for (int s = 0; s < S; ++s) {
      if (j % per_block == 0) {
        block[s] = cdd_mul(block[s], w[s]);
        run[s] = block[s];
      } else {
        run[s] = cdd_mul(run[s], v[s]);
      }
    }
  }
};

// The constants of the backward stage's recurrence: d = exp(i phi k) - 1 at k = -2, -1
// and 1, phi = -2 pi s/M, as (-2 sin^2(phi k/2), sin(phi k)), which keeps their relative
// accuracy however small they are; and E at those indices of a run whose seed is hi + lo,
// E = hi d + lo (1 + d), each product fused with its sum where it is written so (left as
// products and sums, GCC 12 pairs the two components into one fused
// multiply-add-subtract in the AVX2 build, whatever -ffp-contract says, and the builds
// would round differently).
struct BackwardPair {
  double re, im;
};
template <int S>
struct BackwardRuns {
  using Pair = BackwardPair;
  Pair d[S][3];

  explicit BackwardRuns(int64_t M) {
    constexpr double kTwoPi = 6.283185307179586;
    const int ks[3] = {-2, -1, 1};
    for (int s = 1; s <= S; ++s) {
      for (int i = 0; i < 3; ++i) {
        const double a = -kTwoPi * static_cast<double>(s * ks[i]) / static_cast<double>(M);
        const double h = std::sin(0.5 * a);
        d[s - 1][i] = {-2.0 * h * h, std::sin(a)};
      }
    }
  }
};

inline BackwardPair backward_start(BackwardPair hi, BackwardPair lo, BackwardPair d) {
  const double re = std::fma(lo.re, d.re, -(lo.im * d.im)) + lo.re;
  const double im = std::fma(lo.re, d.im, lo.im * d.re) + lo.im;
  return {std::fma(hi.re, d.re, std::fma(-hi.im, d.im, re)),
          std::fma(hi.re, d.im, std::fma(hi.im, d.re, im))};
}

}  // namespace
}  // namespace agmpi::fft_body
