// Tests of the FFT engine against direct transforms computed in long double.
//
// Every build of the engine (portable, and AVX2 where the processor has it) runs the
// same cases. Errors are measured as the largest deviation of an output from the
// reference, relative to the root mean square of the reference outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "fft_test_oracle.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

using namespace fft_test;

const Engine engine = test::test_engine();

// The lengths, in doubles, at which the path through the engine changes.
const int32_t kPathLengths[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

TEST_P(FftByIsa, BothDirectionsMatchDirectDft) {
  for (int32_t n : kPathLengths) {
    for (int sign : {+1, -1}) {
      const uint64_t seed = 1000 + n + (sign < 0);
      // The callers pass an array from its second element on: the data is then only
      // 8-byte aligned.
      std::vector<double> buffer = random_data(n + 1, seed);
      double* x = buffer.data() + 1;
      const std::vector<CLd> X = direct_dft(x, n / 2, sign);
      (sign < 0 ? op.minus : op.plus)(n, x);
      EXPECT_LT(relative_error(x, X), error_bound(n / 2))
          << "n=" << n << " sign=" << sign << " seed=" << seed;
    }
  }
}

// Large lengths: a sample of output bins by direct sums, and the round trip.
TEST_P(FftByIsa, LargeLengthsSampledAndRoundTrip) {
  for (int32_t n : {1 << 14, 1 << 17, 1 << 20}) {
    const int64_t N = n / 2;
    const uint64_t seed = 77 + n;
    const std::vector<double> input = random_data(n, seed);
    const std::vector<CLd> w = roots(N);
    std::mt19937_64 gen(seed);
    std::vector<int64_t> bins = {0, 1, N / 2 - 1, N / 2, N - 1};
    while (bins.size() < 16) bins.push_back(static_cast<int64_t>(gen() % N));
    // For random data every bin has the expected size sqrt(N) * rms(input).
    Ld energy = 0;
    for (double v : input) energy += static_cast<Ld>(v) * v;
    const Ld scale = std::sqrt(energy);
    for (int sign : {+1, -1}) {
      std::vector<double> x = input;
      (sign < 0 ? op.minus : op.plus)(n, x.data());
      std::vector<CLd> X;
      for (int64_t k : bins) X.push_back(direct_sum(input.data(), N, w, k, sign));
      EXPECT_LT(max_error(x.data(), X, bins, scale), error_bound(N))
          << "n=" << n << " sign=" << sign << " seed=" << seed;
    }
    std::vector<double> x = input;
    op.plus(n, x.data());
    op.minus(n, x.data());
    double worst = 0;
    for (int32_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(x[i] / N - input[i]));
    EXPECT_LT(worst, 2 * error_bound(N)) << "round trip n=" << n << " seed=" << seed;
  }
}

TEST_P(FftByIsa, ConjugatedStageEqualsStageOfConjugatedCopy) {
  for (int32_t n : {64, 128, 256, 2048, 4096, 1 << 14}) {
    const std::vector<double> input = random_data(n, 5 + n);
    std::vector<double> x = input, y = input;
    for (int32_t i = 1; i < n; i += 2) y[i] = -y[i];
    op.stage_dft_conj(n, x.data());
    op.stage_dft(n, y.data());
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), n * sizeof(double))) << "n=" << n;
  }
}

// Distinct values, so that any misplaced or doubly conjugated value shows; the values
// whose index is its own reversal must stay (and only change sign of the imaginary part
// under the conjugating permutation). The lengths take both shapes below and above the
// sizes from which the blocked build walks the middle parts one class at a time (2^17 and
// 2^18 doubles) and takes larger outer blocks (2^21).
TEST_P(FftByIsa, BitReversalBothShapesAndConjugation) {
  for (int32_t n : {64, 128, 256, 512, 1 << 13, 1 << 14, 1 << 17, 1 << 18, 1 << 21, 1 << 22}) {
    const int64_t N = n / 2;
    std::vector<double> x(n);
    for (int64_t j = 0; j < N; ++j) {
      x[2 * j] = static_cast<double>(j);
      x[2 * j + 1] = -0.5 - static_cast<double>(j);
    }
    std::vector<double> y = x;
    op.bitrev(n, x.data());
    op.bitrev_conj(n, y.data());
    int64_t wrong = 0, wrong_conj = 0, fixed = 0;
    for (int64_t p = 0; p < N; ++p) {
      const double r = static_cast<double>(reverse_bits(p, N));
      wrong += x[2 * p] != r || x[2 * p + 1] != -0.5 - r;
      wrong_conj += y[2 * p] != r || y[2 * p + 1] != 0.5 + r;
      fixed += reverse_bits(p, N) == p;
    }
    EXPECT_EQ(0, wrong) << "n=" << n;
    EXPECT_EQ(0, wrong_conj) << "n=" << n;
    EXPECT_GT(fixed, 1) << "n=" << n;
  }
}

enum class Kind { dft, odd };

std::vector<CLd> block_transform(Kind kind, const double* x, int64_t P) {
  return bit_reversed(kind == Kind::dft ? direct_dft(x, P, +1) : direct_odd(x, P));
}

struct StageCase {
  Kind kind;
  int32_t n;
};

// A stage followed by exact transforms of its quarters is the block's transform.
TEST_P(FftByIsa, StageThenExactQuartersIsBlockTransform) {
  const StageCase cases[] = {{Kind::dft, 64}, {Kind::dft, 128}, {Kind::dft, 4096},
                             {Kind::odd, 64}, {Kind::odd, 128}, {Kind::odd, 4096}};
  for (const StageCase& c : cases) {
    const int64_t P = c.n / 2, Q = P / 4;
    std::vector<double> x = random_data(c.n, 300 + c.n);
    const std::vector<CLd> X = block_transform(c.kind, x.data(), P);
    (c.kind == Kind::dft ? op.stage_dft : op.stage_odd)(c.n, x.data());
    const Kind quarter_kind[2][4] = {{Kind::dft, Kind::odd, Kind::dft, Kind::dft},
                                     {Kind::dft, Kind::odd, Kind::dft, Kind::odd}};
    std::vector<CLd> Y;
    for (int q = 0; q < 4; ++q) {
      const std::vector<CLd> Yq =
          block_transform(quarter_kind[c.kind == Kind::odd][q], x.data() + 2 * q * Q, Q);
      Y.insert(Y.end(), Yq.begin(), Yq.end());
    }
    Ld worst = 0;
    for (int64_t p = 0; p < P; ++p)
      worst = std::max(worst, std::hypot(Y[p].re - X[p].re, Y[p].im - X[p].im));
    EXPECT_LT(static_cast<double>(worst / rms(X)), error_bound(P))
        << "kind=" << static_cast<int>(c.kind) << " n=" << c.n;
  }
}

// Blocks of 64 and 128 doubles by stage and kernel; larger ones by the block operations
// (the quarter passes at 256 and 512, the recursion above).
TEST_P(FftByIsa, BlockTransformsInBitReversedOrder) {
  const int32_t lengths[] = {64, 128, 256, 512, 1024, 4096};
  for (Kind kind : {Kind::dft, Kind::odd}) {
    for (int32_t n : lengths) {
      std::vector<double> x = random_data(n, 900 + n);
      const std::vector<CLd> X = block_transform(kind, x.data(), n / 2);
      if (n <= 128) {
        (kind == Kind::dft ? op.stage_dft : op.stage_odd)(n, x.data());
        (kind == Kind::dft ? op.kernel_dft : op.kernel_odd)(n, x.data());
      } else {
        (kind == Kind::dft ? op.dft_block : op.odd_block)(n, x.data());
      }
      EXPECT_LT(relative_error(x.data(), X), error_bound(n / 2))
          << "kind=" << static_cast<int>(kind) << " n=" << n;
    }
  }
}

// The small blocks fuse a stage and its kernel; they must give exactly what the two give
// in turn, on data as the callers pass it (8-byte aligned).
TEST_P(FftByIsa, SmallBlockIsStageThenKernelBitForBit) {
  for (Kind kind : {Kind::dft, Kind::odd}) {
    for (int32_t n : {64, 128}) {
      const uint64_t seed = 40 + n + (kind == Kind::odd);
      std::vector<double> buffer = random_data(n + 1, seed), other = buffer;
      double* x = buffer.data() + 1;
      double* y = other.data() + 1;
      (kind == Kind::dft ? op.dft_small_block : op.odd_small_block)(n, x);
      (kind == Kind::dft ? op.stage_dft : op.stage_odd)(n, y);
      (kind == Kind::dft ? op.kernel_dft : op.kernel_odd)(n, y);
      EXPECT_EQ(0, std::memcmp(x, y, n * sizeof(double)))
          << "kind=" << static_cast<int>(kind) << " n=" << n << " seed=" << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, FftByIsa, testing::Values(Isa::portable, Isa::avx2), isa_name);

TEST(FftComplex, SignZeroIsPlusBitForBit) {
  for (int32_t n : {2, 8, 32, 64, 1024, 1 << 15}) {
    std::vector<double> x = random_data(n, 11 + n), y = x;
    fft_complex(engine, n, 0, x.data());
    fft_complex(engine, n, +1, y.data());
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), n * sizeof(double))) << "n=" << n;
  }
}

TEST(FftComplex, ShortestLengths) {
  double one[2] = {0.25, -3.0};
  fft_complex(engine, 2, -1, one);
  EXPECT_EQ(0.25, one[0]);
  EXPECT_EQ(-3.0, one[1]);
  for (int sign : {+1, -1}) {
    double two[4] = {1.0, 2.0, 0.5, -4.0};
    fft_complex(engine, 4, sign, two);
    EXPECT_EQ(1.5, two[0]);
    EXPECT_EQ(-2.0, two[1]);
    EXPECT_EQ(0.5, two[2]);
    EXPECT_EQ(6.0, two[3]);
  }
}

}  // namespace
}  // namespace agmpi
