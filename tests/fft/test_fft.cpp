// Tests of the FFT engine against direct transforms computed in long double.
//
// Every build of the engine (portable, and AVX2 where the processor has it) runs the
// same cases. Errors are measured as the largest deviation of an output from the
// reference, relative to the root mean square of the reference outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "fft_test_oracle.h"
#include "run/pool.h"
#include "support/test_engine.h"

namespace agmpi {
namespace {

using namespace fft_test;

const Engine engine = test::test_engine();

// The lengths, in doubles, at which the path through the engine changes: the powers of
// two up to the stages of several runs, and each odd factor m times the powers of two up
// to 2^9 (P up to 256 values per row, rows of every path; the long test takes larger P).
std::vector<int32_t> path_lengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 2; n <= 4096; n *= 2) lengths.push_back(n);
  for (int32_t m : {3, 5, 7})
    for (int32_t n = 2; n <= 512; n *= 2) lengths.push_back(m * n);
  return lengths;
}

TEST_P(FftByIsa, AllFormsMatchDirectDft) {
  for (int32_t n : path_lengths()) expect_all_forms_match_direct_dft(GetParam(), op, n, 1000 + n);
}

// Large lengths through the blocked forms (plus and minus themselves at powers of two): a
// sample of output values by direct sums, and the round trip. The backward form takes its
// input as a spectrum in block order, whose natural order the direct sums read.
TEST_P(FftByIsa, LargeLengthsSampledAndRoundTrip) {
  for (int32_t n : {1 << 14, 1 << 17, 1 << 20, 3 << 14, 5 << 15, 7 << 16}) {
    const int64_t N = n / 2;
    const uint64_t seed = 77 + n;
    const std::vector<double> input = random_data(n, seed);
    std::vector<double> natural(n);
    for (int64_t k = 0; k < N; ++k) {
      natural[2 * k] = input[2 * block_position(n, k)];
      natural[2 * k + 1] = input[2 * block_position(n, k) + 1];
    }
    const std::vector<CLd> w = roots(N);
    std::mt19937_64 gen(seed);
    std::vector<int64_t> bins = {0, 1, N / 2 - 1, N / 2, N - 1};
    while (bins.size() < 16) bins.push_back(static_cast<int64_t>(gen() % N));
    // For random data every bin has the expected size sqrt(N) * rms(input).
    Ld energy = 0;
    for (double v : input) energy += static_cast<Ld>(v) * v;
    const Ld scale = std::sqrt(energy);
    std::vector<double> x = input;
    op.blocked_plus(n, x.data());
    std::vector<CLd> X;
    std::vector<int64_t> at;
    for (int64_t k : bins) {
      X.push_back(direct_sum(input.data(), N, w, k, +1));
      at.push_back(block_position(n, k));
    }
    EXPECT_LT(max_error(x.data(), X, at, scale), error_bound(N))
        << "forward n=" << n << " seed=" << seed;
    x = input;
    op.blocked_minus(n, x.data());
    X.clear();
    for (int64_t j : bins) X.push_back(direct_sum(natural.data(), N, w, j, -1));
    EXPECT_LT(max_error(x.data(), X, bins, scale), error_bound(N))
        << "backward n=" << n << " seed=" << seed;
    x = input;
    op.blocked_plus(n, x.data());
    op.blocked_minus(n, x.data());
    double worst = 0;
    for (int32_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(x[i] / N - input[i]));
    EXPECT_LT(worst, 2 * error_bound(N)) << "round trip n=" << n << " seed=" << seed;
  }
}

// The radix stage reseeds at every multiple of 64 indices, so pieces split there give
// the whole stage's results bit for bit, in both directions; rows shorter than a run are
// one piece.
TEST_P(FftByIsa, RadixStageSplitsAtRunsBitForBit) {
  for (int32_t m : {3, 5, 7}) {
    const int32_t P = 512, n = 2 * m * P;
    for (bool minus : {false, true}) {
      const auto stage = minus ? op.radix_minus : op.radix_plus;
      std::vector<double> whole = random_data(n, 60 + n + minus), pieces = whole;
      stage(n, 0, P, whole.data());
      for (auto [first, last] : {std::pair{0, 64}, {64, 320}, {320, 384}, {384, P}})
        stage(n, first, last, pieces.data());
      EXPECT_EQ(0, std::memcmp(whole.data(), pieces.data(), n * sizeof(double)))
          << "m=" << m << " minus=" << minus;
    }
  }
}

TEST_P(FftByIsa, ConjugatedStageEqualsStageOfConjugatedCopy) {
  for (int32_t n : {64, 128, 256, 2048, 4096, 1 << 14}) {
    const std::vector<double> input = random_data(n, 5 + n);
    std::vector<double> x = input, y = input;
    for (int32_t i = 1; i < n; i += 2) y[i] = -y[i];
    inner.stage_dft_conj(n, x.data());
    inner.stage_dft(n, y.data());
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
    inner.bitrev(n, x.data());
    inner.bitrev_conj(n, y.data());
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
    (c.kind == Kind::dft ? inner.stage_dft : inner.stage_odd)(c.n, x.data());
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

// Every way a block is finished against its direct transform in long double, in
// bit-reversed order, to error_bound(P) relative to the outputs' root mean square (about
// 1.4e-15 at P = 32 values, 2.6e-15 at 2048): blocks of 64 and 128 doubles by stage and
// kernel; blocks of 64, 128 and 256 by the fused small blocks that the larger blocks end
// in; larger ones by the block operations (the quarter pass at 512, the recursion
// above). The backward transform runs the same blocks on conjugated data
// (AllFormsMatchDirectDft).
enum class Finish { stage_then_kernel, small_block, block };

struct BlockCase {
  Finish finish;
  int32_t n;
};

TEST_P(FftByIsa, BlockTransformsInBitReversedOrder) {
  const BlockCase cases[] = {{Finish::stage_then_kernel, 64},
                             {Finish::stage_then_kernel, 128},
                             {Finish::small_block, 64},
                             {Finish::small_block, 128},
                             {Finish::small_block, 256},
                             {Finish::block, 256},
                             {Finish::block, 512},
                             {Finish::block, 1024},
                             {Finish::block, 4096}};
  for (Kind kind : {Kind::dft, Kind::odd}) {
    const bool dft = kind == Kind::dft;
    for (const BlockCase& c : cases) {
      const uint64_t seed = 900 + c.n + static_cast<uint64_t>(c.finish);
      std::vector<double> x = random_data(c.n, seed);
      const std::vector<CLd> X = block_transform(kind, x.data(), c.n / 2);
      switch (c.finish) {
        case Finish::stage_then_kernel:
          (dft ? inner.stage_dft : inner.stage_odd)(c.n, x.data());
          (dft ? inner.kernel_dft : inner.kernel_odd)(c.n, x.data());
          break;
        case Finish::small_block:
          (dft ? inner.dft_small_block : inner.odd_small_block)(c.n, x.data());
          break;
        case Finish::block:
          (dft ? op.dft_block : op.odd_block)(c.n, x.data());
          break;
      }
      EXPECT_LT(relative_error(x.data(), X), error_bound(c.n / 2))
          << "kind=" << static_cast<int>(kind) << " finish=" << static_cast<int>(c.finish)
          << " n=" << c.n << " seed=" << seed;
    }
  }
}

// The small blocks fuse a stage and its kernel; they must give exactly what the two give
// in turn, on data as the callers pass it (8-byte aligned). A block of 256 doubles fuses
// its stage with the small blocks of its quarters, taken by the quarter rule.
TEST_P(FftByIsa, SmallBlockIsStageThenKernelBitForBit) {
  for (Kind kind : {Kind::dft, Kind::odd}) {
    const bool dft = kind == Kind::dft;
    for (int32_t n : {64, 128, 256}) {
      const uint64_t seed = 40 + n + (kind == Kind::odd);
      std::vector<double> buffer = random_data(n + 1, seed), other = buffer;
      double* x = buffer.data() + 1;
      double* y = other.data() + 1;
      (dft ? inner.dft_small_block : inner.odd_small_block)(n, x);
      (dft ? inner.stage_dft : inner.stage_odd)(n, y);
      if (n == 256) {
        const int32_t q = n / 4;
        inner.dft_small_block(q, y);
        inner.odd_small_block(q, y + q);
        inner.dft_small_block(q, y + 2 * q);
        (dft ? inner.dft_small_block : inner.odd_small_block)(q, y + 3 * q);
      } else {
        (dft ? inner.kernel_dft : inner.kernel_odd)(n, y);
      }
      EXPECT_EQ(0, std::memcmp(x, y, n * sizeof(double)))
          << "kind=" << static_cast<int>(kind) << " n=" << n << " seed=" << seed;
    }
  }
}

// The pieces that the transforms are shared among workers in. A stage cut at any
// multiples of 64 (pieces run in reverse order) is the whole stage bit for bit; the
// cuts put a piece boundary next to the tail, at a single run and at an uneven spread.
TEST_P(FftByIsa, StagePartsAreWholeStageBitForBit) {
  const auto stage_parts = {std::pair{inner.stage_dft, op.stage_dft_part},
                            std::pair{inner.stage_dft_conj, op.stage_dft_conj_part},
                            std::pair{inner.stage_odd, op.stage_odd_part}};
  int kind = 0;
  for (const auto& [whole_stage, part] : stage_parts) {
    for (int32_t n : {8192, 1 << 15, 1 << 18}) {
      const int32_t half = n / 16;
      const std::vector<std::vector<int32_t>> cuts = {
          {0, half}, {0, 64, half}, {0, half - 64, half}, {0, 128, 320, half - 128, half}};
      for (const std::vector<int32_t>& cut : cuts) {
        std::vector<double> whole = random_data(n, 70 + n + kind), pieces = whole;
        whole_stage(n, whole.data());
        for (size_t i = cut.size() - 1; i > 0; --i) part(n, cut[i - 1], cut[i], pieces.data());
        EXPECT_EQ(0, std::memcmp(whole.data(), pieces.data(), n * sizeof(double)))
            << "kind=" << kind << " n=" << n << " pieces=" << cut.size() - 1;
      }
    }
    ++kind;
  }
}

// The parts of the bit reversal, run last to first, make the whole permutation: a part
// that took an exchange of another, or left one out, would undo or miss it. The lengths
// take each walk of the whole permutation (see BitReversalBothShapesAndConjugation), and
// part counts above the number of outer rows, which leave parts empty.
TEST_P(FftByIsa, BitReversalPartsAreWholePermutation) {
  for (int32_t n : {64, 512, 1 << 13, 1 << 14, 1 << 17, 1 << 18, 1 << 21}) {
    for (int32_t parts : {2, 3, 7, 64}) {
      for (bool conj : {false, true}) {
        std::vector<double> whole = random_data(n, 80 + n), pieces = whole;
        (conj ? inner.bitrev_conj : inner.bitrev)(n, whole.data());
        for (int32_t t = parts - 1; t >= 0; --t)
          (conj ? op.bitrev_conj_part : op.bitrev_part)(n, t, parts, pieces.data());
        EXPECT_EQ(0, std::memcmp(whole.data(), pieces.data(), n * sizeof(double)))
            << "n=" << n << " parts=" << parts << " conj=" << conj;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, FftByIsa, testing::Values(Isa::portable, Isa::avx2), isa_name);

// A forward transform told where its input's zeros start reads none of them and gives
// the bits of the transform of the zeros: below the length where it writes the zeros
// itself, above it where its first stage (or its radix-m stage) skips them.
TEST_P(FftByIsa, ZeroTailIsTransformOfZerosBitForBit) {
  for (int32_t n : {16, 4096, 8192, 1 << 14, 1 << 17, 3 << 4, 3 << 12, 5 << 13, 7 << 14})
    for (int32_t zero_from : zero_tails(n))
      expect_zero_tail_same_bits({Engine{GetParam()}}, n, zero_from, 60 + n + zero_from);
}

TEST(FftComplex, SignZeroIsPlusBitForBit) {
  for (int32_t n : {2, 8, 32, 64, 1024, 1 << 15, 6, 3 << 6, 5 << 10, 7 << 13}) {
    std::vector<double> x = random_data(n, 11 + n), y = x;
    fft_complex(engine, n, 0, x.data());
    fft_complex(engine, n, +1, y.data());
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), n * sizeof(double))) << "n=" << n;
  }
}

// At powers of two the block order is the natural order and the blocked forms are the
// natural transforms themselves.
TEST(FftComplex, BlockedFormsAtPowersOfTwoAreNaturalBitForBit) {
  for (int32_t n : {2, 4, 8, 32, 64, 128, 1024, 1 << 15}) {
    for (int sign : {+1, -1}) {
      std::vector<double> x = random_data(n, 21 + n), y = x;
      (sign < 0 ? fft_backward_blocked : fft_forward_blocked)(engine, n, x.data());
      fft_complex(engine, n, sign, y.data());
      EXPECT_EQ(0, std::memcmp(x.data(), y.data(), n * sizeof(double)))
          << "n=" << n << " sign=" << sign;
    }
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
