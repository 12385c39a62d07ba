// The radix-m stage of the FFT body, m = 3, 5 or 7: the step that splits a transform of
// m P values into m transforms of P values, and back.
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

#include "fft/body_seeds_dd.h"
#include "fft/body_twiddles.h"

namespace agmpi::fft_body {
namespace {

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
// those positions with bit-identical results) the recurrences are seeded again.
//
// The forward stage seeds them from the library's sine and cosine (turn,
// fft/body_twiddles.h) and runs the recurrence on the factors themselves, whose
// roundings add up over a run to several last places. The backward stage is the
// transform's last step: its factors' errors go straight into the result, in the
// measure of the round-off self-test the largest share at the mixed lengths. So there
// the seed w0 of a run is taken in two doubles, hi + lo (fft/body_seeds_dd.h), and the
// recurrence runs on the small difference E = w - hi, which it carries to far below a
// last place of w since E is only as large as the factor's move within the run; each
// factor is then hi + E, rounded once.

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

  // The backward stage's run: hi, the seed's high part, each component repeated over the
  // lanes. Its factors are w = hi + E; since hi is the same for the whole run, E obeys
  // w's own recurrence, E^(k+2) = E^(k-2) + m i w^k (step with the factors themselves as
  // newer), and the rounding of each w^k enters only times m, far below a last place.
  struct RunBase {
    V4 re[S], im[S];
  };
  [[gnu::always_inline]] static Factors whole(const Factors& t, const RunBase& base) {
    Factors w;
    simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
      w.re[I] = base.re[I] + t.re[I];
      w.im[I] = base.im[I] + t.im[I];
    });
    return w;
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

// The backward stage on [first, last), its factors as hi + E (above).
template <int R>
[[gnu::always_inline]] inline void run_backward(const RadixStage<R, true>& stage, int32_t first,
                                                int32_t last, double* x, const V4* mults) {
  using Stage = RadixStage<R, true>;
  constexpr int S = Stage::S;
  BackwardSeeds<S> seeds(stage.M, stage.P, kRun, first);
  const BackwardRuns<S> runs(stage.M);
  typename Stage::Factors f, g;
  typename Stage::RunBase base;
  for (int32_t n0 = first; n0 < last; n0 += kRun) {
    simd::unrolled<S>([&](auto I) __attribute__((always_inline)) {
      const CxDd& w0 = seeds.run[I];
      const Cx hi{w0.re.hi, w0.im.hi}, lo{w0.re.lo, w0.im.lo};
      Cx e[3];
      for (int i = 0; i < 3; ++i) {
        const BackwardPair w = backward_start({hi.re, hi.im}, {lo.re, lo.im}, runs.d[I][i]);
        e[i] = {w.re, w.im};
      }
      f.re[I] = simd::set4(e[0].re, e[0].re, e[1].re, e[1].re);
      f.im[I] = simd::set4(e[0].im, e[0].im, e[1].im, e[1].im);
      g.re[I] = simd::set4(lo.re, lo.re, e[2].re, e[2].re);
      g.im[I] = simd::set4(lo.im, lo.im, e[2].im, e[2].im);
      base.re[I] = simd::splat(hi.re);
      base.im[I] = simd::splat(hi.im);
    });
    const int32_t end = n0 + kRun < last ? n0 + kRun : last;
    for (int32_t n1 = n0; n1 < end; n1 += 4) {
      const typename Stage::Factors wg = Stage::whole(g, base);
      stage.at_pair(wg, x + 2 * static_cast<std::ptrdiff_t>(n1));
      if (n1 + 2 == end) break;
      Stage::step(f, wg, mults);
      const typename Stage::Factors wf = Stage::whole(f, base);
      stage.at_pair(wf, x + 2 * static_cast<std::ptrdiff_t>(n1 + 2));
      Stage::step(g, wf, mults);
    }
    seeds.next();
  }
}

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
  if constexpr (Minus) {
    run_backward<R>(stage, first, last, x, mults);
    return;
  }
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
  AGMPI_CHECK(fft_length_supported(n) && m > 1 && zero_from >= 0);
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

}  // namespace
}  // namespace agmpi::fft_body
