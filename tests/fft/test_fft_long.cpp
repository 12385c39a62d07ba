// The FFT at the largest lengths, 2^24 to 2^26 doubles (512 MiB), on both builds:
// sampled bins of an input whose transform is known, and the round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fft_test_oracle.h"

namespace agmpi {
namespace {

using namespace fft_test;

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
    // The twiddle factors come from recurrences, so their errors are smooth rather than
    // random, and an impulse of size A comes back with errors of about eps * A spread
    // over other positions: the round trip is measured against the largest value.
    double worst_back = 0, largest = 0;  // squared
    input.each_value(w, [&](int64_t j, double re, double im) {
      const double dr = x[2 * j] / N - re, di = x[2 * j + 1] / N - im;
      worst_back = std::max(worst_back, dr * dr + di * di);
      largest = std::max(largest, re * re + im * im);
    });
    EXPECT_LT(std::sqrt(worst_back / largest), 2 * error_bound(N))
        << "round trip n=" << n << " seed=" << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, FftByIsa, testing::Values(Isa::portable, Isa::avx2), isa_name);

}  // namespace
}  // namespace agmpi
