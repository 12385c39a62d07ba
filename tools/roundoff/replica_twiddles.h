// The twiddle factors of the FFT body, as the body makes them and correctly rounded, for
// the round-off harness (tools/roundoff/roundoff.cpp).
//
// The production factors are simulated in scalar code, operation for operation as
// fft/body_twiddles.h, fft/body_stages.h, fft/body_kernels.h and fft/body_radix_m.h
// compute them, in the rounding of one build (Fused: the AVX2 build's fused
// multiply-adds, else the portable build's two roundings). The harness checks the
// simulation against the body itself: the replica with these factors gives the body's
// transform bit for bit. The exact factors are long double values of the angles taken
// in integer arithmetic, about 2^-64 from the true ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fft/body_seeds_dd.h"

namespace agmpi::roundoff {

template <class T>
struct Cx {
  T re, im;
};
using CxL = Cx<long double>;

// The turn from cos and sin of its angle reduced to the first octant: past pi/4 (upper)
// the complement's, components exchanged, then turned by the quadrant, as the body does.
template <class T>
inline Cx<T> from_octant(T c, T s, bool upper, int64_t quadrant) {
  const Cx<T> w = upper ? Cx<T>{s, c} : Cx<T>{c, s};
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

// ---- Exact values ----

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// exp(2 pi i r/M) in long double, the angle reduced to the first octant in integers.
inline CxL exact_turn(int64_t r, int64_t M) {
  r = ((r % M) + M) % M;
  const int64_t quadrant = (4 * r) / M, rest = 4 * r - quadrant * M;
  const bool upper = 2 * rest > M;
  const long double a =
      (kPiL / 2) * static_cast<long double>(upper ? M - rest : rest) / static_cast<long double>(M);
  return from_octant(cosl(a), sinl(a), upper, quadrant);
}

// ---- The body's scalar seeds, as fft/body_twiddles.h computes them ----

struct Body {
  bool fused;  // the AVX2 build
  static constexpr double kHalfPi = 1.5707963267948966;
  static constexpr double kR = 0.7071067811865476;

  double fma(double a, double b, double c) const { return fused ? std::fma(a, b, c) : a * b + c; }
  static Cx<double> unit(double angle) { return {std::cos(angle), std::sin(angle)}; }
  static Cx<double> cube(Cx<double> w) {
    const double t = (4.0 * w.im) * w.re;
    return {w.re - t * w.im, t * w.re - w.im};
  }
  static Cx<double> omega1(Cx<double> w) { return {(w.re - w.im) * kR, (w.re + w.im) * kR}; }
  static Cx<double> omega3(Cx<double> w) { return {-(w.re + w.im) * kR, (w.re - w.im) * kR}; }
  static Cx<double> next(Cx<double> w, Cx<double> wj) {
    return {w.re * wj.re - w.im * wj.im, w.im * wj.re + w.re * wj.im};
  }
  // One leapfrog step, next = prev + m i cur.
  Cx<double> step(Cx<double> prev, Cx<double> cur, double m) const {
    return {fma(-m, cur.im, prev.re), fma(m, cur.re, prev.im)};
  }
  static Cx<double> turn(int64_t r, int64_t M) {
    const int64_t quadrant = (4 * r) / M, rest = 4 * r - quadrant * M;
    const bool upper = 2 * rest > M;
    const double a =
        (kHalfPi * static_cast<double>(upper ? M - rest : rest)) / static_cast<double>(M);
    return from_octant(std::cos(a), std::sin(a), upper, quadrant);
  }
  static Cx<double> times(Cx<double> a, Cx<double> b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  }
};

// How the factors are made: the production choices, or the candidates that the harness
// weighs against them.
struct Generator {
  bool accurate_seeds = false;  // seeds from the angle in integers and pi in two doubles
  bool direct_cubes = false;    // w^3j seeded from its own angle, not by cube()
  bool direct_next = false;     // w^(J+1) seeded from its own angle, not by next()
  bool accurate_mults = false;  // 2 sin theta from the accurate angle
  int32_t run = 64;             // indices between two seeds
  bool radix_direct = false;    // the radix-m stage's four seeds each from its own angle
  int32_t radix_run = 64;
  // The radix-m stage's factors as w^n0 (1 + D_k): D_k = exp(i theta k) - 1 by the
  // recurrence of step 2 from exact constants, small enough that its roundings vanish,
  // and the factor formed once a step, in two fused steps (1) or with the small part
  // summed first and one rounding at the end (2).
  int radix_delta = 0;
};

// exp(2 pi i r/M) for 0 <= r < M, the reduced angle (pi/2) rest/M carried as a double and
// its remainder: pi/2 in two doubles, the product's error by fma, the quotient's by the
// remainder of the division; the remainder a_lo then moves cos and sin to first order.
inline Cx<double> accurate_turn(int64_t r, int64_t M) {
  constexpr double kHi = 1.5707963267948966, kLo = 6.123233995736766e-17;
  r = ((r % M) + M) % M;
  const int64_t quadrant = (4 * r) / M, rest = 4 * r - quadrant * M;
  const bool upper = 2 * rest > M;
  const double x = static_cast<double>(upper ? M - rest : rest), m = static_cast<double>(M);
  const double p = kHi * x, e = std::fma(kHi, x, -p), q = e + kLo * x;
  const double a = p / m, a_lo = (std::fma(-a, m, p) + q) / m;
  const double c0 = std::cos(a), s0 = std::sin(a);
  return from_octant(c0 - s0 * a_lo, s0 + c0 * a_lo, upper, quadrant);
}

inline CxL widen(Cx<double> w) {
  return {w.re, w.im};
}
inline CxL swapped(CxL w) {
  return {w.im, w.re};
}
inline CxL negated(CxL w) {
  return {-w.re, -w.im};
}

// The factors of one stage of a block of P values, index j of a quarter, j < Q = P/4:
// f[0] = w^j and f[1] = w^3j for a DFT stage (w = exp(2 pi i/P)); f[0 .. 3] = w^j,
// omega w^j, w^3j, omega^3 w^3j for an odd stage (w = exp(i pi/P), omega = exp(i pi/4)).
struct StageFactors {
  int32_t Q = 0;
  std::vector<CxL> f[4];
};

// The body's sequences of one stage (fft/body_stages.h): runs of 64 indices, each seeded
// from the library and advanced by the leapfrog recurrence, the last run on to the
// middle index Q/2; then the indices past the middle by the mirror rules. g other than
// the default makes a candidate's factors instead.
inline StageFactors body_stage_factors(const Body& body, const Generator& g, bool odd, int32_t P) {
  StageFactors out;
  const int32_t n = 2 * P, Q = P / 4, half = Q / 2;
  out.Q = Q;
  for (int q = 0; q < (odd ? 4 : 2); ++q) out.f[q].assign(static_cast<size_t>(Q), CxL{1.0L, 0.0L});
  if (P <= 16) {
    // The kernels' constants exp(i pi k/16) (fft/body_kernels.h, cos16).
    constexpr double kC8 = 0.9238795325112867, kS8 = 0.3826834323650898;
    constexpr double kC16 = 0.9807852804032304, kS16 = 0.19509032201612828;
    constexpr double kC316 = 0.8314696123025452, kS316 = 0.5555702330196022;
    const auto cos16 = [&](int k) {
      const double first[9] = {1.0, kC16, kC8, kC316, Body::kR, kS316, kS8, kS16, 0.0};
      k = ((k % 32) + 32) % 32;
      if (k <= 8) return first[k];
      if (k <= 16) return -first[16 - k];
      if (k <= 24) return -first[k - 16];
      return first[32 - k];
    };
    const auto rot = [&](int k) { return CxL{cos16(k), cos16(k - 8)}; };
    for (int32_t j = 0; j < Q; ++j) {
      if (!odd) {
        out.f[0][j] = rot(32 * j / P);
        out.f[1][j] = rot(96 * j / P);
      } else {
        out.f[0][j] = rot(16 * j / P);
        out.f[1][j] = rot(4 + 16 * j / P);
        out.f[2][j] = rot(48 * j / P);
        out.f[3][j] = rot(12 + 48 * j / P);
      }
    }
    return out;
  }
  const double h = Body::kHalfPi / (odd ? n / 2 : n / 4);
  // The angle of index k is 2 pi k/turns.
  const int64_t turns = odd ? 2 * int64_t{P} : P;
  const Cx<double> w = g.accurate_seeds ? accurate_turn(1, turns) : Body::unit(h + h);
  const double m1 = g.accurate_mults ? 2.0 * accurate_turn(1, turns).im : w.im + w.im;
  const double s3 = g.accurate_mults ? accurate_turn(3, turns).im : Body::cube(w).im, m3 = s3 + s3;
  // a: w^k, b: omega w^k, c: w^3k, d: omega^3 w^3k; b and d only for the odd stage.
  std::vector<Cx<double>> a(half + 1), b(half + 1), c(half + 1), d(half + 1);
  // A run seeded at J sets the indices J + 1 .. J + run (the last run up to the middle);
  // index J itself keeps the value the run before reached by the recurrence.
  for (int32_t J = 0; J < half; J += g.run) {
    Cx<double> s[4][2];  // a, b, c, d at J and J + 1
    const auto seed = [&](int64_t k) {
      return g.accurate_seeds ? accurate_turn(k, turns)
                              : Body::unit(static_cast<double>(2 * k) * h);
    };
    s[0][0] = J == 0 ? Cx<double>{1.0, 0.0} : seed(J);
    s[0][1] = J == 0 ? w : g.direct_next ? seed(J + 1) : Body::next(w, s[0][0]);
    for (int k = 0; k < 2; ++k) {
      s[2][k] = g.direct_cubes && J + k > 0 ? accurate_turn(3 * (int64_t{J} + k), turns)
                                            : Body::cube(s[0][k]);
      s[1][k] = Body::omega1(s[0][k]);
      s[3][k] = Body::omega3(s[2][k]);
    }
    std::vector<Cx<double>>* seq[4] = {&a, &b, &c, &d};
    const double mult[4] = {m1, m1, m3, m3};
    const int32_t top = std::min(J + g.run, half);
    for (int q = 0; q < 4; ++q) {
      std::vector<Cx<double>>& v = *seq[q];
      if (J == 0) v[0] = s[q][0];
      v[J + 1] = s[q][1];
      Cx<double> prev = s[q][0], cur = s[q][1];
      for (int32_t k = J + 2; k <= top; ++k) {
        const Cx<double> nxt = body.step(prev, cur, mult[q]);
        v[k] = nxt;
        prev = cur;
        cur = nxt;
      }
    }
  }
  for (int32_t j = 0; j < Q; ++j) {
    const int32_t r = Q - j;
    if (!odd) {
      out.f[0][j] = j < half    ? widen(a[j])
                    : j == half ? CxL{a[half].re, a[half].re}
                                : swapped(widen(a[r]));
      out.f[1][j] = j < half    ? widen(c[j])
                    : j == half ? CxL{-a[half].re, a[half].re}
                                : negated(swapped(widen(c[r])));
    } else {
      const CxL am = widen(a[half]);
      out.f[0][j] = j < half ? widen(a[j]) : j == half ? am : swapped(widen(b[r]));
      out.f[1][j] = j < half ? widen(b[j]) : j == half ? swapped(am) : swapped(widen(a[r]));
      out.f[2][j] = j < half    ? widen(c[j])
                    : j == half ? swapped(am)
                                : negated(swapped(widen(d[r])));
      out.f[3][j] = j < half    ? widen(d[j])
                    : j == half ? negated(am)
                                : negated(swapped(widen(c[r])));
    }
  }
  return out;
}

inline StageFactors exact_stage_factors(bool odd, int32_t P) {
  StageFactors out;
  const int32_t Q = P / 4;
  out.Q = Q;
  for (int q = 0; q < (odd ? 4 : 2); ++q) out.f[q].resize(static_cast<size_t>(Q));
  for (int32_t j = 0; j < Q; ++j) {
    if (!odd) {
      out.f[0][j] = exact_turn(j, P);
      out.f[1][j] = exact_turn(3 * int64_t{j}, P);
    } else {
      out.f[0][j] = exact_turn(j, 2 * int64_t{P});
      out.f[1][j] = exact_turn(j + P / 4, 2 * int64_t{P});
      out.f[2][j] = exact_turn(3 * int64_t{j}, 2 * int64_t{P});
      out.f[3][j] = exact_turn(3 * int64_t{j} + 3 * (P / 4), 2 * int64_t{P});
    }
  }
  return out;
}

// Tables of one source, made when first asked for: (odd, P) -> factors.
class StageTables {
 public:
  StageTables(const Body& body, bool exact, Generator gen = {}, bool rounded = false)
      : body_(body), exact_(exact), gen_(gen), rounded_(rounded) {}
  // Stages of fewer than from values take their factors from other.
  void delegate_below(int32_t from, StageTables* other) {
    from_ = from;
    below_ = other;
  }
  const StageFactors& get(bool odd, int32_t P) {
    if (below_ != nullptr && P < from_) return below_->get(odd, P);
    const auto key = std::make_pair(odd, P);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
      it = tables_
               .emplace(key, exact_ ? exact_stage_factors(odd, P)
                                    : body_stage_factors(body_, gen_, odd, P))
               .first;
      if (rounded_) {
        for (auto& v : it->second.f)
          for (CxL& w : v) w = {static_cast<double>(w.re), static_cast<double>(w.im)};
      }
    }
    return it->second;
  }

 private:
  Body body_;
  bool exact_;
  Generator gen_;
  bool rounded_;
  int32_t from_ = 0;
  StageTables* below_ = nullptr;
  std::map<std::pair<bool, int32_t>, StageFactors> tables_;
};

// ---- The radix-m stage (fft/body_radix_m.h) ----

// The constants of the m-point DFT, cos and sin of 2 pi k/m.
struct OddDftConstants {
  CxL w[7];
};
inline OddDftConstants odd_dft_constants(int R, bool exact) {
  OddDftConstants k{};
  for (int i = 0; i < R; ++i) k.w[i] = exact ? exact_turn(i, R) : widen(Body::turn(i, R));
  return k;
}

// The factors w_s^n1 of rows s = 1 .. m-1 for n1 in [0, P) of the forward stage, row s
// at [(s - 1) P + n1] (the backward stage takes their conjugates, bit for bit as the body
// does); the body's runs of 64 seeded from the library, with the recurrence of step 2.
inline std::vector<CxL> radix_factors(const Body& body, bool exact, int R, int32_t P,
                                      const Generator& g = {}) {
  const int64_t M = int64_t{R} * P;
  std::vector<CxL> f(static_cast<size_t>(R - 1) * P);
  for (int s = 1; s < R; ++s) {
    CxL* row = f.data() + static_cast<size_t>(s - 1) * P;
    if (exact) {
      for (int32_t n1 = 0; n1 < P; ++n1) row[n1] = exact_turn(int64_t{s} * n1, M);
      continue;
    }
    const auto at = [&](int64_t r) { return Body::turn(((r % M) + M) % M, M); };
    const Cx<double> w1 = at(s), wm1 = at(-s), wm2 = at(-2 * s);
    const double mult =
        2.0 * (g.accurate_mults ? accurate_turn((2 * s) % M, M) : Body::turn((2 * s) % M, M)).im;
    if (g.radix_delta != 0) {
      const CxL e1 = exact_turn(s, M), em1 = exact_turn(-s, M), em2 = exact_turn(-2 * s, M);
      const auto delta = [](CxL e) {
        return Cx<double>{static_cast<double>(e.re - 1.0L), static_cast<double>(e.im)};
      };
      for (int32_t n0 = 0; n0 < P; n0 += g.radix_run) {
        const int32_t end = std::min(n0 + g.radix_run, P);
        const int64_t r = (int64_t{s} * n0) % M;
        const CxL wl = exact_turn(r, M);
        const Cx<double> w =
            g.radix_delta >= 3 ? Cx<double>{static_cast<double>(wl.re), static_cast<double>(wl.im)}
            : g.accurate_seeds ? accurate_turn(r, M)
                               : Body::turn(r, M);
        std::vector<Cx<double>> seq(static_cast<size_t>(g.radix_run) + 4);
        seq[0] = delta(em2);
        seq[1] = delta(em1);
        seq[2] = {0.0, 0.0};
        seq[3] = delta(e1);
        for (int32_t k = 2; k + 2 < end - n0 + 2; ++k) {
          const Cx<double> a = seq[k - 2], c = seq[k];
          seq[k + 2] = {body.fma(-mult, c.im, a.re), body.fma(mult, c.re, a.im + mult)};
        }
        for (int32_t n1 = n0; n1 < end; ++n1) {
          const Cx<double> d = seq[n1 - n0 + 2];
          if (g.radix_delta == 3) {
            row[n1] = {static_cast<double>(wl.re + wl.re * d.re - wl.im * d.im),
                       static_cast<double>(wl.im + wl.re * d.im + wl.im * d.re)};
          } else if (g.radix_delta == 1) {
            row[n1] = {body.fma(w.re, d.re, body.fma(-w.im, d.im, w.re)),
                       body.fma(w.re, d.im, body.fma(w.im, d.re, w.im))};
          } else {
            row[n1] = {w.re + body.fma(w.re, d.re, -(w.im * d.im)),
                       w.im + body.fma(w.re, d.im, w.im * d.re)};
          }
        }
      }
      continue;
    }
    for (int32_t n0 = 0; n0 < P; n0 += g.radix_run) {
      const int32_t end = std::min(n0 + g.radix_run, P);
      const auto at_k = [&](int64_t k) {
        return g.accurate_seeds ? accurate_turn(int64_t{s} * k, M)
                                : Body::turn(((int64_t{s} * k) % M + M) % M, M);
      };
      const Cx<double> w = at_k(n0);
      // seq[k + 2] holds the factor of index n0 + k, k from -2 on.
      std::vector<Cx<double>> seq(static_cast<size_t>(g.radix_run) + 4);
      seq[0] = g.radix_direct ? at_k(n0 - 2) : Body::times(w, wm2);
      seq[1] = g.radix_direct ? at_k(n0 - 1) : Body::times(w, wm1);
      seq[2] = w;
      seq[3] = g.radix_direct ? at_k(n0 + 1) : Body::times(w, w1);
      for (int32_t k = 2; k + 2 < end - n0 + 2; ++k) {
        seq[k + 2] = body.step(seq[k - 2], seq[k], mult);
      }
      for (int32_t n1 = n0; n1 < end; ++n1) row[n1] = widen(seq[n1 - n0 + 2]);
    }
  }
  return f;
}

// The factors of the backward stage as the body makes them (fft/body_radix_m.h), row s
// at [(s - 1) P + n1], conjugated back so that the replica's backward stage, which
// conjugates its factors, multiplies by the body's own: runs of 64 from seeds in two
// doubles (fft/body_seeds_dd.h), the recurrence on E = w - hi with the factors w = hi + E
// themselves as its newer values.
inline std::vector<CxL> backward_radix_factors(const Body& body, int R, int32_t P) {
  constexpr int32_t kRun = 64;
  const int64_t M = int64_t{R} * P;
  std::vector<CxL> f(static_cast<size_t>(R - 1) * P);
  constexpr int kMaxRows = 6;
  fft_body::BackwardSeeds<kMaxRows> seeds(M, P, kRun, 0);
  const fft_body::BackwardRuns<kMaxRows> runs(M);
  // For fewer rows the body's seeds are the first rows of these: each row's powers are
  // its own products.
  for (int32_t n0 = 0; n0 < P; n0 += kRun, seeds.next()) {
    const int32_t end = std::min(n0 + kRun, P);
    for (int s = 1; s < R; ++s) {
      const double mult = -2.0 * Body::turn((2 * s) % M, M).im;
      const fft_body::CxDd& w0 = seeds.run[s - 1];
      const Cx<double> hi{w0.re.hi, w0.im.hi}, lo{w0.re.lo, w0.im.lo};
      std::vector<Cx<double>> e(static_cast<size_t>(kRun) + 4);  // e[k + 2]: E at n0 + k
      for (int i = 0; i < 3; ++i) {
        const fft_body::BackwardPair x =
            fft_body::backward_start({hi.re, hi.im}, {lo.re, lo.im}, runs.d[s - 1][i]);
        e[i == 2 ? 3 : i] = {x.re, x.im};
      }
      e[2] = lo;
      for (int32_t k = 2; k + 2 < end - n0 + 2; ++k) {
        const Cx<double> w{hi.re + e[k].re, hi.im + e[k].im};
        e[k + 2] = {body.fma(-mult, w.im, e[k - 2].re), body.fma(mult, w.re, e[k - 2].im)};
      }
      CxL* row = f.data() + static_cast<size_t>(s - 1) * P;
      for (int32_t n1 = n0; n1 < end; ++n1) {
        const Cx<double>& x = e[n1 - n0 + 2];
        row[n1] = {hi.re + x.re, -(hi.im + x.im)};
      }
    }
  }
  return f;
}

}  // namespace agmpi::roundoff
