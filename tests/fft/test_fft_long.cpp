// The FFT at the largest lengths, 2^24 to 2^26 doubles (512 MiB) and m 2^k up to
// 7 2^21, on both builds: sampled bins of an input whose transform is known, and the
// round trip; and the mixed lengths with rows of 512 to 2048 values against full direct
// transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "fft_test_oracle.h"

namespace agmpi {
namespace {

using namespace fft_test;

// The largest distance of x / N from the input, relative to the input's largest value.
// The twiddle factors come from recurrences, so their errors are smooth rather than
// random, and an impulse of size A comes back with errors of about eps * A spread over
// other positions: the round trip is measured against the largest value.
double round_trip_error(const ToneAndImpulses& input, const RootsOfUnity& w,
                        const std::vector<double>& x, int64_t N) {
  double worst_back = 0, largest = 0;  // squared
  input.each_value(w, [&](int64_t j, double re, double im) {
    const double dr = x[2 * j] / N - re, di = x[2 * j + 1] / N - im;
    worst_back = std::max(worst_back, dr * dr + di * di);
    largest = std::max(largest, re * re + im * im);
  });
  return std::sqrt(worst_back / largest);
}

// The largest lengths: sampled bins of one direction (the tone's bin among them), then
// the other direction over the whole result, which must give back N times the input.
// The first direction alternates with the length.
TEST_P(FftByIsa, LargestLengthsKnownTransformAndRoundTrip) {
  for (int32_t lg : {24, 25, 26}) {
    const int32_t n = int32_t{1} << lg;
    const int64_t N = n / 2;
    const int sign = lg % 2 == 0 ? +1 : -1;
    const uint64_t seed = 500 + lg;
    const RootsOfUnity w(N);
    const ToneAndImpulses input(N, seed);
    std::vector<double> x(n);
    input.each_value(w, [&](int64_t j, double re, double im) {
      x[2 * j] = re;
      x[2 * j + 1] = im;
    });
    (sign < 0 ? op.minus : op.plus)(n, x.data());
    std::mt19937_64 gen(seed);
    std::vector<int64_t> bins = {(N - sign * input.f % N) % N, 0, 1, N / 2, N - 1};
    while (bins.size() < 32) bins.push_back(static_cast<int64_t>(gen() % N));
    std::vector<CLd> X;
    for (int64_t k : bins) X.push_back(input.bin(w, k, sign));
    // Round-off concentrates where the values do (the tone's bin is N): each bin may be
    // off by the bound relative to its own size plus the size of a typical bin.
    const Ld scale = std::sqrt(input.energy());
    Ld worst = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
      const Ld err = std::hypot(x[2 * bins[i]] - X[i].re, x[2 * bins[i] + 1] - X[i].im);
      worst = std::max(worst, err / (std::hypot(X[i].re, X[i].im) + scale));
    }
    EXPECT_LT(static_cast<double>(worst), error_bound(N))
        << "n=" << n << " sign=" << sign << " seed=" << seed;
    (sign < 0 ? op.plus : op.minus)(n, x.data());
    EXPECT_LT(round_trip_error(input, w, x, N), 2 * error_bound(N))
        << "round trip n=" << n << " seed=" << seed;
  }
}

// Rows longer than the quick tests take (P = 512 to 2048): every form against a direct
// transform of the whole input.
TEST_P(FftByIsa, MixedLengthsWithLongRowsMatchDirectDft) {
  for (int32_t m : {3, 5, 7})
    for (int32_t n = 2 * m * 512; n <= 2 * m * 2048; n *= 2)
      expect_all_forms_match_direct_dft(GetParam(), op, n, 2000 + n);
}

// The largest mixed lengths: sampled bins of the forward transform in block order and of
// the backward transform in natural order (through the permutation), and the round trip
// through the blocked forms.
TEST_P(FftByIsa, LargestMixedLengthsKnownTransformAndRoundTrip) {
  const Engine engine{GetParam()};
  for (int32_t n : {3 << 22, 5 << 21, 7 << 21}) {
    const int64_t N = n / 2;
    const uint64_t seed = 700 + n;
    const RootsOfUnity w(N);
    const ToneAndImpulses input(N, seed);
    std::vector<double> x(n), y(n);
    input.each_value(w, [&](int64_t j, double re, double im) {
      x[2 * j] = y[2 * j] = re;
      x[2 * j + 1] = y[2 * j + 1] = im;
    });
    op.blocked_plus(n, x.data());
    fft_complex(engine, n, -1, y.data());
    std::mt19937_64 gen(seed);
    std::vector<int64_t> bins = {N - input.f, input.f, 0, 1, N / 2, N - 1};
    while (bins.size() < 32) bins.push_back(static_cast<int64_t>(gen() % N));
    const Ld scale = std::sqrt(input.energy());
    for (int sign : {+1, -1}) {
      Ld worst = 0;
      for (int64_t k : bins) {
        const CLd X = input.bin(w, k, sign);
        const int64_t p = sign > 0 ? block_position(n, k) : k;
        const double* got = sign > 0 ? x.data() : y.data();
        const Ld err = std::hypot(got[2 * p] - X.re, got[2 * p + 1] - X.im);
        worst = std::max(worst, err / (std::hypot(X.re, X.im) + scale));
      }
      EXPECT_LT(static_cast<double>(worst), error_bound(N))
          << "n=" << n << " sign=" << sign << " seed=" << seed;
    }
    op.blocked_minus(n, x.data());
    EXPECT_LT(round_trip_error(input, w, x, N), 2 * error_bound(N))
        << "round trip n=" << n << " seed=" << seed;
  }
}

// Shared among workers at the lengths of many levels, up to the largest the program
// runs, with the single thread's bits: stages split on two to four levels, and mixed
// lengths with rows split on several.
TEST_P(FftByIsa, LargestLengthsSharedAmongWorkersSameBits) {
  const PooledEngines pooled = pooled_engines(GetParam(), {2, 7, 15});
  for (int32_t n : {1 << 20, 1 << 22, 1 << 24, 3 << 21, 7 << 20})
    expect_same_bits_with_pools(GetParam(), pooled, n, 600 + n);
}

INSTANTIATE_TEST_SUITE_P(Isa, FftByIsa, testing::Values(Isa::portable, Isa::avx2), isa_name);

}  // namespace
}  // namespace agmpi
