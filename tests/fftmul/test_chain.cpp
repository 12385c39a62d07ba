// fftmul's own pieces below the products: the twiddle generator of the fused pass, and
// the carry chain with its side-by-side lanes, its guess-then-fix rerun and each
// build's check pass, each against an oracle of one step at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fftmul/fftmul_internal.h"
#include "simd/simd.h"

namespace agmpi::test {
namespace {

constexpr int32_t kRadices[] = {10, 100, 1000, 10000};
constexpr uint64_t kSeed = 20240611;

// ---------------------------------------------------------------------------------------
// Twiddle generator

// The pieces the fused pass builds its twiddles from, as the pass (fftmul/kernels.cpp)
// puts them together: at N = m 2^k the walks of the residues r = 0 .. m - 1, each in
// blocks 0 .. fftmul_twiddle_blocks(N, m, r) - 1, each block from
// fftmul_twiddle_block_start at the offset before its first, then
// fftmul_twiddle_advance once per step, at the lengths of the products (powers of two
// and m 2^k) from the shortest up, and at lengths of walks of many blocks.
constexpr int32_t kTwiddleLengths[] = {4,       8,       12,      16,      20,     28,
                                       512,     1024,    3 << 9,  5 << 10, 7 << 8, 65536,
                                       3 << 15, 5 << 14, 7 << 14, 1 << 22, 7 << 20};

int32_t odd_part(int32_t N) {
  while (N % 2 == 0) N /= 2;
  return N;
}

// The offset of step i of block b of the walk of r.
int32_t walk_offset(int32_t N, int32_t m, int32_t r, int32_t b, int32_t i) {
  return fftmul_twiddle_block_first(N, m, r, b) + fftmul_walk_step(m) * i;
}

// At m > 1 the walk of r visits the bins k = j/2 of residue r modulo m in (0, N/4) going
// up from the lowest, so that the bins that weigh most in a product come first after a
// direct evaluation; at m = 1 the one walk goes down from N/4 - 1. Either way one step
// of 2m in the offset j follows the other across the blocks, and the walks together
// visit every bin 0 < k < N/4 once. Every block but a walk's last holds
// kMulTwiddleBlock steps, and the last no more (the pass runs block 2i + 1 beside block
// 2i for as many steps as 2i + 1 has). Each block starts from the offset one step
// before its first.
TEST(Twiddles, WalksCoverEveryBinOnceInOrder) {
  for (int32_t N : kTwiddleLengths) {
    const int32_t m = odd_part(N);
    const int32_t step = m == 1 ? -2 : 2 * m;
    std::vector<int32_t> seen(static_cast<size_t>(N / 4), 0);
    for (int32_t r = 0; r < m; ++r) {
      SCOPED_TRACE("N " + std::to_string(N) + " residue " + std::to_string(r));
      const int32_t blocks = fftmul_twiddle_blocks(N, m, r);
      int32_t expect_j = m == 1 ? N / 2 - 2 : 2 * (r == 0 ? m : r);
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t pairs = fftmul_twiddle_block_pairs(N, m, r, b);
        if (b + 1 < blocks) {
          EXPECT_EQ(pairs, kMulTwiddleBlock) << "block " << b;
        } else {
          EXPECT_GE(pairs, 1);
          EXPECT_LE(pairs, kMulTwiddleBlock);
        }
        EXPECT_EQ(fftmul_twiddle_block_before(N, m, r, b), expect_j - step) << "block " << b;
        for (int32_t i = 0; i < pairs; ++i) {
          const int32_t j = walk_offset(N, m, r, b, i);
          ASSERT_EQ(j, expect_j) << "block " << b << " step " << i;
          ASSERT_GT(j, 0);
          ASSERT_LT(j, N / 2);
          ASSERT_EQ((j / 2) % m, r);
          ++seen[static_cast<size_t>(j / 2)];
          expect_j += step;
        }
      }
      EXPECT_TRUE(m == 1 ? expect_j <= 0 : expect_j >= N / 2) << "ends at " << expect_j;
    }
    for (int32_t k = 1; k < N / 4; ++k) ASSERT_EQ(seen[static_cast<size_t>(k)], 1) << "bin " << k;
  }
}

// Every pair the walks give, at its offset j, is wr = 0.5 - 0.5 sin(pi j / N),
// wi = 0.5 cos(pi j / N) within 2.2e-16 + 1.25e-17 s of the long double values, s the
// steps since the block's direct evaluation (0 for the pair evaluated before the
// block's first offset, 1 for the first); the seed's constants are the sines and
// cosines of m theta and 2m theta within 4e-16, with the sign of the walk's direction.
// The evaluation and the turn to the first offset cost a few roundings of 2^-54; then
// each step adds the rounding of one sum per component, at most 2^-54, to a chain of
// every other step, which is 2.8e-17 a step at worst. Near the low angles the sums' last
// bits change little from one step to the next, so their roundings can repeat with one
// sign for a whole block, and the error grows with s rather than with its square root,
// at up to 1.2e-17 a step over the blocks of the longest transforms. (The steps run on
// e = w - b and each pair is b + e rounded once, so at the long lengths a pair keeps far
// less than that; where the walk turns far within a block, at the shortest lengths with
// K near 2, a pair's rounding enters the next step times K, which the constant term
// allows for.) The walks at m > 1
// start at the lowest bins, which weigh most in a product, with sine and cosine of their
// own angle; from N = 512 on, where that angle is small and so are its own rounding and
// that of its sine, those pairs are the correctly rounded values but for the roundings of
// 0.5 - 0.5 sin and 0.5 cos, within 2^-55 + 1e-18.
TEST(Twiddles, WalksGiveSineAndCosineAtEveryOffset) {
  const long double pi = 3.141592653589793238462643383279503L;
  for (int32_t N : kTwiddleLengths) {
    const int32_t m = odd_part(N);
    const MulTwiddleSeed s = fftmul_twiddle_seed(N, m);
    const long double theta = pi / N;
    const long double ahead = m == 1 ? -1 : 1;  // the sign of the angle a step adds
    EXPECT_LT(std::fabs(static_cast<double>(s.theta - theta)), 1e-15 / N) << "N " << N;
    EXPECT_LT(std::fabs(static_cast<double>(s.s1 - sinl(m * theta))), 4e-16) << "N " << N;
    EXPECT_LT(std::fabs(static_cast<double>(s.c1 - cosl(m * theta))), 4e-16) << "N " << N;
    const long double s2 = ahead * sinl(2 * m * theta);
    EXPECT_LT(std::fabs(static_cast<double>(s.s2 - s2)), 4e-16) << "N " << N;
    EXPECT_LT(std::fabs(static_cast<double>(s.c2 - cosl(2 * m * theta))), 4e-16) << "N " << N;
    EXPECT_LT(std::fabs(static_cast<double>(s.k + 2 * s2)), 4e-16) << "N " << N;
    const auto wr_at = [&](int32_t j) { return 0.5L - 0.5L * sinl(pi * j / N); };
    const auto wi_at = [&](int32_t j) { return 0.5L * cosl(pi * j / N); };
    double worst = 0;       // the largest error over its bound
    double walk_first = 0;  // the largest error of a walk's first pair at m > 1
    const auto error = [&](MulTwiddle<double> w, int32_t j) {
      return static_cast<double>(std::max(fabsl(w.wr - wr_at(j)), fabsl(w.wi - wi_at(j))));
    };
    const auto off = [&](MulTwiddle<double> w, int32_t j, int32_t steps) {
      worst = std::max(worst, error(w, j) / (2.2e-16 + 1.25e-17 * steps));
    };
    for (int32_t r = 0; r < m; ++r) {
      for (int32_t b = 0; b < fftmul_twiddle_blocks(N, m, r); ++b) {
        const int32_t before = fftmul_twiddle_block_before(N, m, r, b);
        MulTwiddle<double> w = fftmul_twiddle_block_start(s, N, m, r, b);
        // at N/2 itself before the first block of m = 1: (0, 0)
        off(fftmul_twiddle_from(w.br + w.er_prev, w.bi + w.ei_prev, 0.0, 0.0), before, 0);
        if (m > 1 && N >= 512 && b == 0)
          walk_first = std::max(walk_first, error(w, walk_offset(N, m, r, 0, 0)));
        for (int32_t i = 0; i < fftmul_twiddle_block_pairs(N, m, r, b); ++i) {
          off(w, walk_offset(N, m, r, b, i), i + 1);
          fftmul_twiddle_advance(s.k, w);
        }
      }
    }
    EXPECT_LT(worst, 1.0) << "N " << N;
    EXPECT_LT(walk_first, std::ldexp(1.0, -55) + 1e-18) << "N " << N;
  }
}

// The pass advances blocks 2i and 2i + 1 of a walk side by side in the two lanes of a
// vector (its V2 of simd/vec.h, this vector type): each lane holds, bit for bit, the
// pairs its block gives on its own, so the values the products use are those checked
// above.
TEST(Twiddles, TwoBlocksInLanesAdvanceAsEachAlone) {
  typedef double Lanes __attribute__((vector_size(16)));
  for (int32_t N : kTwiddleLengths) {
    const int32_t m = odd_part(N);
    const MulTwiddleSeed s = fftmul_twiddle_seed(N, m);
    for (int32_t r = 0; r < m; ++r) {
      for (int32_t b = 0; b + 1 < fftmul_twiddle_blocks(N, m, r); b += 2) {
        MulTwiddle<double> a = fftmul_twiddle_block_start(s, N, m, r, b);
        MulTwiddle<double> c = fftmul_twiddle_block_start(s, N, m, r, b + 1);
        MulTwiddle<Lanes> w = fftmul_twiddle_lanes<Lanes>(a, c);
        for (int32_t i = 0; i < fftmul_twiddle_block_pairs(N, m, r, b + 1); ++i) {
          fftmul_twiddle_advance(s.k, a);
          fftmul_twiddle_advance(s.k, c);
          fftmul_twiddle_advance(s.k, w);
          const double got[] = {w.wr[0], w.wi[0], w.wr[1], w.wi[1]};
          const double want[] = {a.wr, a.wi, c.wr, c.wi};
          ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
              << "N " << N << " residue " << r << " block " << b << " step " << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Carry chain

// The builds this processor runs; every build's lanes must give the serial chain's words.
std::vector<Isa> runnable_isas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::portable, Isa::avx2})
    if (simd_isa_available(isa)) isas.push_back(isa);
  return isas;
}

// The reference: one coefficient after the other through the serial step.
MulCarry serial_chain(const MulChainScale& k, const std::vector<double>& c, int32_t from,
                      int32_t to, MulCarry st, std::vector<int16_t>& words) {
  for (int32_t i = from; i >= to; --i)
    words[i] = static_cast<int16_t>(fftmul_chain_step(k, c[i], st));
  return st;
}

enum class Coefficients { kRoundOff, kAllMax, kMaxRunsBrokenByCarries, kNegative, kLongRipple };

const char* coefficients_name(Coefficients p) {
  switch (p) {
    case Coefficients::kRoundOff:
      return "convolution-like with round-off";
    case Coefficients::kAllMax:
      return "R - 1 everywhere";
    case Coefficients::kMaxRunsBrokenByCarries:
      return "runs of R - 1 broken by large coefficients";
    case Coefficients::kNegative:
      return "negative";
    case Coefficients::kLongRipple:
      return "a carry through R - 1 over two thirds, then round-off";
  }
  return "?";
}

// Coefficients in the chain's own scale (N = 2, so the scale factor is 1). Runs of R - 1
// pass a carry on unchanged, so a carry that enters one runs through segment boundaries:
// the long ripple takes the carry of a large last coefficient (where the chain starts)
// through the top two thirds, across several segments of every cut, before coefficients
// with round-off absorb it within a segment.
std::vector<double> chain_input(Coefficients pattern, int32_t radix, int32_t count,
                                std::mt19937_64& rng) {
  const double R = radix;
  std::vector<double> c(static_cast<size_t>(count));
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  std::uniform_int_distribution<int64_t> big(-2 * radix * radix, 40 * int64_t{radix} * radix);
  for (int32_t i = 0; i < count; ++i) {
    switch (pattern) {
      case Coefficients::kRoundOff:
        c[i] = static_cast<double>(big(rng)) + noise(rng);
        break;
      case Coefficients::kAllMax:
        c[i] = R - 1;
        break;
      case Coefficients::kMaxRunsBrokenByCarries:
        c[i] = (i % 700 == 3) ? R * R * 3 + R - 1 : R - 1;
        break;
      case Coefficients::kNegative:
        c[i] = -static_cast<double>(big(rng) % (radix * 5)) + noise(rng);
        break;
      case Coefficients::kLongRipple:
        c[i] = i == count - 1   ? R * R * 3 + R - 1
               : i >= count / 3 ? R - 1
                                : static_cast<double>(big(rng)) + noise(rng);
        break;
    }
  }
  return c;
}

constexpr Coefficients kPatterns[] = {Coefficients::kRoundOff, Coefficients::kAllMax,
                                      Coefficients::kMaxRunsBrokenByCarries,
                                      Coefficients::kNegative, Coefficients::kLongRipple};

// The product check of c[from .. to], one coefficient after the other.
MulCheck checks_of(const MulChainScale& k, const std::vector<double>& c, int32_t from, int32_t to) {
  MulCheck chk{0.0, false, 0};
  for (int32_t i = from; i <= to; ++i) fftmul_check(k, c[static_cast<size_t>(i)], chk);
  return chk;
}

// Each build's check pass against the check of one coefficient after the other: the same
// distance, sum and range flag, at counts that leave coefficients after the last vectors.
TEST(ProductCheck, EachBuildChecksAsTheScalarCheck) {
  std::mt19937_64 rng(kSeed + 21);
  for (Isa isa : runnable_isas()) {
    const Engine e{isa};
    for (int32_t radix : kRadices) {
      const MulChainScale k = fftmul_chain_scale(radix, 1024);
      for (Coefficients pattern : kPatterns) {
        for (int32_t count : {1, 7, 8, 9, 1000, 4099}) {
          SCOPED_TRACE(std::string(simd_isa_name(isa)) + " radix " + std::to_string(radix) + " " +
                       coefficients_name(pattern) + " count " + std::to_string(count));
          std::vector<double> c = chain_input(pattern, radix, count, rng);
          for (double& x : c) x = x + 0.125 * static_cast<double>(rng() % 5) * 512.0;
          const MulCheck want = checks_of(k, c, 0, count - 1);
          MulCheck got{0.0, false, 0};
          fftmul_check_coefficients(e, k, c.data(), count, got);
          EXPECT_EQ(got.distance, want.distance);
          EXPECT_EQ(got.sum, want.sum);
          EXPECT_FALSE(got.out_of_range);
          c[static_cast<size_t>(count / 2)] = std::nan("");
          MulCheck bad{0.0, false, 0};
          fftmul_check_coefficients(e, k, c.data(), count, bad);
          EXPECT_TRUE(bad.out_of_range);
          EXPECT_EQ(c[static_cast<size_t>(count / 2)], 0.0);  // set to 0 before the chain
        }
      }
    }
  }
}

// The whole chain, cut into lanes and corrected, against one serial run. The counts give
// lanes too short to run side by side, lanes of a few words over the minimum, and lanes
// whose length is skewed off a power of two.
TEST(CarryChain, SideBySideLanesGiveTheWordsOfOneChain) {
  std::mt19937_64 rng(kSeed + 8);
  for (Isa isa : runnable_isas()) {
    const Engine e{isa};
    for (int32_t radix : kRadices) {
      const MulChainScale k = fftmul_chain_scale(radix, 2);
      for (Coefficients pattern : kPatterns) {
        for (int32_t count : {100, 300, 700, 4099, 70001}) {
          SCOPED_TRACE(std::string(simd_isa_name(isa)) + " radix " + std::to_string(radix) + " " +
                       coefficients_name(pattern) + " count " + std::to_string(count) + " seed " +
                       std::to_string(kSeed + 8));
          const std::vector<double> c = chain_input(pattern, radix, count, rng);
          const MulCarry start{7, radix};
          std::vector<int16_t> one(static_cast<size_t>(count)), many(static_cast<size_t>(count));
          const MulCarry a = serial_chain(k, c, count - 1, 0, start, one);
          for (int32_t lanes : {1, 4, 8, 12, 16}) {
            std::fill(many.begin(), many.end(), int16_t{-1});
            const MulCarry b = fftmul_carry_chain(e, k, c.data(), many.data(), count, start, lanes);
            EXPECT_EQ(one, many) << "lanes " << lanes;
            EXPECT_TRUE(a == b) << "lanes " << lanes;
          }
        }
      }
    }
  }
}

// Each build's lane steps on their own: every lane from its own state, among them states
// no run from zero carries reaches, gives the words and the state of the serial chain
// over its segment.
TEST(CarryChain, EachLaneIsTheSerialChainOverItsSegment) {
  std::mt19937_64 rng(kSeed + 10);
  for (Isa isa : runnable_isas()) {
    for (int32_t radix : kRadices) {
      const MulChainScale k = fftmul_chain_scale(radix, 2);
      std::uniform_int_distribution<int32_t> t_of(-3, 50), v_of(0, 2 * radix);
      for (Coefficients pattern : kPatterns) {
        for (int32_t vecs = 1; vecs <= kMulChainMaxVecs; ++vecs) {
          for (int32_t seg : {1, 7, 32, 47, 300}) {
            SCOPED_TRACE(std::string(simd_isa_name(isa)) + " radix " + std::to_string(radix) + " " +
                         coefficients_name(pattern) + " lanes " + std::to_string(4 * vecs) +
                         " seg " + std::to_string(seg) + " seed " + std::to_string(kSeed + 10));
            const int32_t lanes = 4 * vecs, count = lanes * seg + 5, top = count - 1;
            const std::vector<double> c = chain_input(pattern, radix, count, rng);
            MulCarry state[4 * kMulChainMaxVecs];
            for (int32_t l = 0; l < lanes; ++l) state[l] = MulCarry{t_of(rng), v_of(rng)};
            std::vector<int16_t> want(static_cast<size_t>(count), -1);
            std::vector<int16_t> got(static_cast<size_t>(count), -1);
            MulCarry want_state[4 * kMulChainMaxVecs];
            for (int32_t l = 0; l < lanes; ++l)
              want_state[l] =
                  serial_chain(k, c, top - l * seg, top - (l + 1) * seg + 1, state[l], want);
            MulCarry* lane = state;
#if defined(__x86_64__)
            if (isa == Isa::avx2) {
              fftmul_chain_lanes_avx2(k, c.data(), got.data(), top, seg, vecs, lane);
            } else {
              fftmul_chain_lanes_portable(k, c.data(), got.data(), top, seg, vecs, lane);
            }
#else
            fftmul_chain_lanes_portable(k, c.data(), got.data(), top, seg, vecs, lane);
#endif
            EXPECT_EQ(want, got);
            for (int32_t l = 0; l < lanes; ++l)
              EXPECT_TRUE(want_state[l] == lane[l]) << "lane " << l;
          }
        }
      }
    }
  }
}

// The fix of one segment on its own: from the true incoming state, beside the guessed run
// from zero carries, it runs the true chain until both states agree after at least
// least steps, or to the segment's end, and hands each of those steps in turn to the
// caller. The oracle runs both chains over the whole segment on their own and takes the
// first step count, least or more, at which their states agree.
TEST(CarryChain, RerunRunsUntilTheTrueStateMeetsTheGuessedOne) {
  struct Case {
    const char* what;
    Coefficients pattern;
    MulCarry truth;
    int32_t least;
    bool to_the_end;  // the states never agree within the segment
  };
  const Case cases[] = {
      {"the guessed state itself", Coefficients::kRoundOff, {0, 0}, 0, false},
      {"the guessed state, at least 5 steps", Coefficients::kRoundOff, {0, 0}, 5, false},
      {"a carry that round-off absorbs", Coefficients::kRoundOff, {3, 12345}, 0, false},
      {"the same, at least 64 steps", Coefficients::kRoundOff, {3, 12345}, 64, false},
      {"a negative carry", Coefficients::kNegative, {-1, 7}, 0, false},
      {"a carry through R - 1 everywhere", Coefficients::kAllMax, {0, 1}, 0, true},
      {"a carry through two thirds", Coefficients::kLongRipple, {0, 1}, 0, false},
      {"more least steps than the segment has", Coefficients::kRoundOff, {3, 5}, 1000, true},
  };
  std::mt19937_64 rng(kSeed + 11);
  for (int32_t radix : kRadices) {
    const MulChainScale k = fftmul_chain_scale(radix, 2);
    for (const Case& t : cases) {
      for (int32_t count : {1, 37, 600}) {
        SCOPED_TRACE(std::string(t.what) + " radix " + std::to_string(radix) + " count " +
                     std::to_string(count) + " seed " + std::to_string(kSeed + 11));
        const std::vector<double> c = chain_input(t.pattern, radix, count, rng);
        // The segment c[hi] .. c[lo], short of the bottom of c where there is room.
        const int32_t hi = count - 1, lo = count > 2 ? 2 : 0, len = hi - lo + 1;
        std::vector<MulCarry> true_state{t.truth}, guessed_state{MulCarry{0, 0}};
        std::vector<int16_t> want_words;
        for (int32_t p = hi; p >= lo; --p) {
          MulCarry a = true_state.back(), b = guessed_state.back();
          want_words.push_back(static_cast<int16_t>(fftmul_chain_step(k, c[p], a)));
          fftmul_chain_step(k, c[p], b);
          true_state.push_back(a);
          guessed_state.push_back(b);
        }
        int32_t want = t.least;
        while (want < len && !(true_state[want] == guessed_state[want])) ++want;
        want = std::min(want, len);
        std::vector<int32_t> visited;
        std::vector<int16_t> words;
        MulCarry truth = t.truth;
        const int32_t steps =
            fftmul_chain_rerun(k, c.data(), hi, lo, t.least, truth, [&](int32_t p, MulCarry& st) {
              visited.push_back(p);
              words.push_back(static_cast<int16_t>(fftmul_chain_step(k, c[p], st)));
            });
        ASSERT_EQ(steps, want);
        std::vector<int32_t> want_visited(static_cast<size_t>(want));
        for (int32_t i = 0; i < want; ++i) want_visited[i] = hi - i;
        EXPECT_EQ(visited, want_visited);
        EXPECT_EQ(words, std::vector<int16_t>(want_words.begin(), want_words.begin() + want));
        EXPECT_TRUE(truth == true_state[want]);
        if (t.to_the_end) {
          EXPECT_EQ(steps, len);
        } else if (count == 600) {
          EXPECT_LT(steps, len);
        }
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
