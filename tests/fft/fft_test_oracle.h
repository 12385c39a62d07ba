// Oracles of the FFT tests: direct transforms in long double, roots of unity, inputs
// with known transforms, and the fixture that runs a test on each build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "run/check.h"
#include "run/pool.h"
#include "support/pooled_engine.h"

namespace agmpi::fft_test {

using Ld = long double;
struct CLd {
  Ld re, im;
};

// Bound on the relative error of a transform of N complex values: it grows as log N.
inline double error_bound(int64_t N) {
  return 2.0e-16 * (2.0 + std::log2(static_cast<double>(N)));
}

inline std::vector<double> random_data(int64_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = dist(gen);
  return x;
}

// exp(2 pi i r/M) for r = 0 .. M-1, in long double.
inline std::vector<CLd> roots(int64_t M) {
  const Ld pi = 3.141592653589793238462643383279502884L;
  std::vector<CLd> w(M);
  for (int64_t r = 0; r < M; ++r) {
    const Ld a = 2 * pi * static_cast<Ld>(r) / static_cast<Ld>(M);
    w[r] = {std::cos(a), std::sin(a)};
  }
  return w;
}

// sum over j of x[j] * w[(j * (scale k + shift)) mod M] * (conjugated for sign < 0).
inline CLd direct_sum(const double* x, int64_t P, const std::vector<CLd>& w, int64_t e, int sign) {
  const int64_t M = static_cast<int64_t>(w.size());
  Ld re = 0, im = 0;
  int64_t r = 0;
  for (int64_t j = 0; j < P; ++j, r = (r + e) % M) {
    const Ld c = w[r].re, s = sign < 0 ? -w[r].im : w[r].im;
    re += c * x[2 * j] - s * x[2 * j + 1];
    im += s * x[2 * j] + c * x[2 * j + 1];
  }
  return {re, im};
}

inline std::vector<CLd> direct_dft(const double* x, int64_t P, int sign) {
  const std::vector<CLd> w = roots(P);
  std::vector<CLd> X(P);
  for (int64_t k = 0; k < P; ++k) X[k] = direct_sum(x, P, w, k, sign);
  return X;
}

inline std::vector<CLd> direct_odd(const double* x, int64_t P) {
  const std::vector<CLd> w = roots(2 * P);
  std::vector<CLd> Y(P);
  for (int64_t k = 0; k < P; ++k) Y[k] = direct_sum(x, P, w, 2 * k + 1, +1);
  return Y;
}

// The transforms of both signs at once, sharing their products: with C = sum c x and
// S = sum s x over w = c + i s, X+ = C + iS and X- = C - iS (x complex).
struct BothSigns {
  std::vector<CLd> plus, minus;
};
inline BothSigns direct_dft_both(const double* x, int64_t N) {
  const std::vector<CLd> w = roots(N);
  BothSigns X{std::vector<CLd>(N), std::vector<CLd>(N)};
  for (int64_t k = 0; k < N; ++k) {
    Ld c_re = 0, c_im = 0, s_re = 0, s_im = 0;
    int64_t r = 0;
    for (int64_t j = 0; j < N; ++j) {
      const Ld c = w[r].re, s = w[r].im;
      c_re += c * x[2 * j];
      c_im += c * x[2 * j + 1];
      s_re += s * x[2 * j];
      s_im += s * x[2 * j + 1];
      r += k;
      if (r >= N) r -= N;
    }
    X.plus[k] = {c_re - s_im, c_im + s_re};
    X.minus[k] = {c_re + s_im, c_im - s_re};
  }
  return X;
}

// Where bin k of a transform of n doubles stands in block order: bin s + m k2 at complex
// position s P + k2.
inline int64_t block_position(int32_t n, int64_t k) {
  const int64_t m = check_odd_part(n), P = n / 2 / m;
  return (k % m) * P + k / m;
}

inline int64_t reverse_bits(int64_t p, int64_t P) {
  int64_t r = 0;
  for (int64_t bit = 1; bit < P; bit <<= 1) r = (r << 1) | ((p & bit) ? 1 : 0);
  return r;
}

inline std::vector<CLd> bit_reversed(const std::vector<CLd>& X) {
  const int64_t P = static_cast<int64_t>(X.size());
  std::vector<CLd> Y(P);
  for (int64_t p = 0; p < P; ++p) Y[p] = X[reverse_bits(p, P)];
  return Y;
}

inline Ld rms(const std::vector<CLd>& X) {
  Ld sum = 0;
  for (const CLd& v : X) sum += v.re * v.re + v.im * v.im;
  return std::sqrt(sum / static_cast<Ld>(X.size()));
}

// Largest |got[p] - X[p]| over the given positions, relative to scale.
inline double max_error(const double* got, const std::vector<CLd>& X,
                        const std::vector<int64_t>& at, Ld scale) {
  Ld worst = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    const int64_t p = at[i];
    worst = std::max(worst, std::hypot(got[2 * p] - X[i].re, got[2 * p + 1] - X[i].im));
  }
  return static_cast<double>(worst / scale);
}

inline double relative_error(const double* got, const std::vector<CLd>& X) {
  std::vector<int64_t> all(X.size());
  for (size_t p = 0; p < all.size(); ++p) all[p] = static_cast<int64_t>(p);
  return max_error(got, X, all, rms(X));
}

class FftByIsa : public testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!simd_isa_available(GetParam())) GTEST_SKIP() << "processor lacks this build";
    op = fft_ops(GetParam());
    inner = fft_inner_ops(GetParam());
  }
  FftOps op{};
  FftInnerOps inner{};
};

inline std::string isa_name(const testing::TestParamInfo<Isa>& info) {
  return simd_isa_name(info.param);
}

// Every form of the transform of n doubles on one build against direct DFTs of one
// random input (8-byte aligned, as the callers pass it): natural order both ways; the
// forward blocked form, whose bins must stand at their block positions; the backward
// blocked form on the input laid out in block order, which is the natural input's
// transform; the round trip through the two blocked forms.
inline void expect_all_forms_match_direct_dft(Isa isa, const FftOps& op, int32_t n, uint64_t seed) {
  const Engine engine{isa};
  const int64_t N = n / 2;
  std::vector<double> buffer = random_data(n + 1, seed);
  const double* input = buffer.data() + 1;
  const BothSigns X = direct_dft_both(input, N);
  std::vector<double> work(n + 1);
  double* x = work.data() + 1;
  for (int sign : {+1, -1}) {
    std::copy(input, input + n, x);
    fft_complex(engine, n, sign, x);
    EXPECT_LT(relative_error(x, sign < 0 ? X.minus : X.plus), error_bound(N))
        << "natural n=" << n << " sign=" << sign << " seed=" << seed;
  }
  std::copy(input, input + n, x);
  op.blocked_plus(n, x);
  std::vector<int64_t> at(N);
  for (int64_t k = 0; k < N; ++k) at[k] = block_position(n, k);
  EXPECT_LT(max_error(x, X.plus, at, rms(X.plus)), error_bound(N))
      << "forward blocked n=" << n << " seed=" << seed;
  for (int64_t k = 0; k < N; ++k) {
    x[2 * at[k]] = input[2 * k];
    x[2 * at[k] + 1] = input[2 * k + 1];
  }
  op.blocked_minus(n, x);
  EXPECT_LT(relative_error(x, X.minus), error_bound(N))
      << "backward blocked n=" << n << " seed=" << seed;
  std::copy(input, input + n, x);
  op.blocked_plus(n, x);
  op.blocked_minus(n, x);
  double worst = 0;
  for (int32_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(x[i] / N - input[i]));
  EXPECT_LT(worst, 2 * error_bound(N)) << "round trip n=" << n << " seed=" << seed;
}

// exp(2 pi i r/M) for any r from two tables of about sqrt(M) entries each, multiplied in
// long double: the error is a few units of long double, far below the transforms' own.
class RootsOfUnity {
 public:
  explicit RootsOfUnity(int64_t M) : M_(M), low_bits_((std::countr_zero(uint64_t(M)) + 1) / 2) {
    const int64_t b = int64_t{1} << low_bits_;
    for (int64_t i = 0; i < b; ++i) low_.push_back(exact(i));
    for (int64_t i = 0; i < M / b; ++i) high_.push_back(exact(i * b));
    for (const CLd& v : low_) low_double_.push_back({double(v.re), double(v.im)});
    for (const CLd& v : high_) high_double_.push_back({double(v.re), double(v.im)});
  }
  CLd exact(int64_t r) const {
    const Ld pi = 3.141592653589793238462643383279502884L;
    const Ld a = 2 * pi * static_cast<Ld>(r) / static_cast<Ld>(M_);
    return {std::cos(a), std::sin(a)};
  }
  CLd operator()(int64_t r) const {
    r %= M_;
    if (r < 0) r += M_;
    const CLd h = high_[r >> low_bits_], l = low_[r & ((int64_t{1} << low_bits_) - 1)];
    return {h.re * l.re - h.im * l.im, h.re * l.im + h.im * l.re};
  }
  // The same for 0 <= r < M, multiplied in double: within a few ulps, and cheap.
  std::pair<double, double> rounded(int64_t r) const {
    const auto [hr, hi] = high_double_[r >> low_bits_];
    const auto [lr, li] = low_double_[r & ((int64_t{1} << low_bits_) - 1)];
    return {hr * lr - hi * li, hr * li + hi * lr};
  }

 private:
  int64_t M_;
  int low_bits_;
  std::vector<CLd> low_, high_;
  std::vector<std::pair<double, double>> low_double_, high_double_;
};

// An input whose transform is known without a direct sum over all of it: a tone of
// amplitude 1 at frequency f (dense, so every twiddle factor of every stage matters)
// plus a few impulses of about sqrt(N) in size (so that every bin holds a value of the
// size the round-off is measured against).
struct ToneAndImpulses {
  int64_t N, f;
  std::vector<int64_t> where;
  std::vector<CLd> size;

  ToneAndImpulses(int64_t N_, uint64_t seed) : N(N_) {
    std::mt19937_64 gen(seed);
    f = static_cast<int64_t>(gen() % N) | 1;
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double s = std::sqrt(static_cast<double>(N));
    for (int r = 0; r < 4; ++r) {
      where.push_back(static_cast<int64_t>(gen() % N));
      size.push_back({dist(gen) * s, dist(gen) * s});
    }
  }
  // visit(j, re, im) for every value j of the input as the test holds it, in order.
  template <class Visit>
  void each_value(const RootsOfUnity& w, Visit&& visit) const {
    int64_t r = 0;
    for (int64_t j = 0; j < N; ++j) {
      auto [re, im] = w.rounded(r);
      for (size_t i = 0; i < where.size(); ++i) {
        if (where[i] != j) continue;
        re += static_cast<double>(size[i].re);
        im += static_cast<double>(size[i].im);
      }
      visit(j, re, im);
      r += f;
      if (r >= N) r -= N;
    }
  }
  // Bin k of the transform with exponent sign: the tone gives N at k = -sign f.
  CLd bin(const RootsOfUnity& w, int64_t k, int sign) const {
    Ld re = 0, im = 0;
    if ((f + sign * k) % N == 0) re = static_cast<Ld>(N);
    for (size_t i = 0; i < where.size(); ++i) {
      const CLd e = w(sign * where[i] * k);
      re += size[i].re * e.re - size[i].im * e.im;
      im += size[i].re * e.im + size[i].im * e.re;
    }
    return {re, im};
  }
  Ld energy() const {
    Ld sum = static_cast<Ld>(N);
    for (const CLd& b : size) sum += b.re * b.re + b.im * b.im;
    return sum;
  }
};

// Engines of one build, each with a pool of its own for the length of a test.
using PooledEngines = std::vector<std::unique_ptr<test::PooledEngine>>;

// An engine of build isa with a pool of each of these worker counts.
inline PooledEngines pooled_engines(Isa isa, const std::vector<int32_t>& worker_counts) {
  PooledEngines engines;
  for (int32_t workers : worker_counts) {
    engines.push_back(std::make_unique<test::PooledEngine>(Engine{isa}, workers));
    EXPECT_NE(nullptr, engines.back()->pool) << workers << " workers: " << engines.back()->error;
  }
  return engines;
}

// The four entries of fft/fft.h, each by the name a failure reports.
struct EntryForm {
  const char* name;
  void (*run)(const Engine& engine, int32_t n, double* data);
};
inline const EntryForm kEntryForms[] = {
    {"fft_complex +1", [](const Engine& e, int32_t n, double* x) { fft_complex(e, n, +1, x); }},
    {"fft_complex -1", [](const Engine& e, int32_t n, double* x) { fft_complex(e, n, -1, x); }},
    {"fft_forward_blocked", fft_forward_blocked},
    {"fft_backward_blocked", fft_backward_blocked},
};

// Every entry on one random input of n doubles (8-byte aligned, as the callers pass it)
// gives the same bits with each engine of pooled, all of build isa, as without a pool.
inline void expect_same_bits_with_pools(Isa isa, const PooledEngines& pooled, int32_t n,
                                        uint64_t seed) {
  std::vector<double> input = random_data(n + 1, seed);
  for (const EntryForm& form : kEntryForms) {
    std::vector<double> alone = input;
    form.run(Engine{isa}, n, alone.data() + 1);
    for (const auto& p : pooled) {
      std::vector<double> shared = input;
      form.run(p->engine, n, shared.data() + 1);
      EXPECT_EQ(0, std::memcmp(alone.data(), shared.data(), (n + 1) * sizeof(double)))
          << form.name << " n=" << n << " workers=" << pool_workers(p->pool);
    }
  }
}

// fft_forward_blocked_zero_tail on an input whose tail from complex value zero_from on
// holds NaNs (a value read there would spread through the whole result) gives the bits
// of fft_forward_blocked on the same input with real zeros there, with each engine.
inline void expect_zero_tail_same_bits(const std::vector<Engine>& engines, int32_t n,
                                       int32_t zero_from, uint64_t seed) {
  std::vector<double> zeros = random_data(n + 1, seed);
  std::fill(zeros.begin() + 1 + 2 * zero_from, zeros.end(), 0.0);
  std::vector<double> expected = zeros;
  fft_forward_blocked(Engine{engines.front().isa}, n, expected.data() + 1);
  for (const Engine& engine : engines) {
    std::vector<double> tail = zeros;
    std::fill(tail.begin() + 1 + 2 * zero_from, tail.end(), std::nan(""));
    fft_forward_blocked_zero_tail(engine, n, zero_from, tail.data() + 1);
    EXPECT_EQ(0, std::memcmp(expected.data(), tail.data(), (n + 1) * sizeof(double)))
        << "n=" << n << " zero_from=" << zero_from << " workers=" << pool_workers(engine.pool);
  }
}

// The tails that matter: none, all, from an odd value (half a vector) and an even one,
// the operands' usual half and a quarter, just inside a quarter or a row.
inline std::vector<int32_t> zero_tails(int32_t n) {
  const int32_t N = n / 2;
  return {0, 1, 2, 5, N / 8 + 1, N / 4, N / 4 + 3, N / 2 - 1, N / 2, N / 2 + 1, N - 2, N};
}

}  // namespace agmpi::fft_test
