// The products with their passes shared among workers: at every worker count they must
// leave the very bits that one worker leaves, in the arrays, the words and the checks.
// The worker counts go past the cores of a small machine (16 on two cores), where the
// pool's threads take the parts in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "fftmul/fftmul_kept.h"
#include "support/fftmul_oracle.h"
#include "support/measure_oracle.h"
#include "support/pooled_engine.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

constexpr int32_t kWorkers[] = {1, 2, 3, 7, 16};
// The shortest length that is shared, cut into parts of the least size, and a mixed length
// and a power of two past it.
constexpr int32_t kLengths[] = {kMulSplit.shared_from, 5 << 14, 1 << 16};
static_assert(5 << 14 >= kMulSplit.shared_from);

// An array's elements as bits, so that NaNs and signed zeros compare too.
std::vector<uint64_t> bits_of(const Arr& a) {
  std::vector<uint64_t> u(a.block.size());
  std::memcpy(u.data(), a.block.data(), sizeof(double) * a.block.size());
  return u;
}

// What a run of operations leaves: every array after every step, every result.
struct Trace {
  std::vector<std::vector<uint64_t>> arrays;
  std::vector<Num> results;
  ProductWatch watch;
};

// The first place two traces differ, or "" when they are equal.
std::string difference(const Trace& a, const Trace& b) {
  for (size_t s = 0; s < a.arrays.size(); ++s) {
    for (size_t i = 0; i < a.arrays[s].size(); ++i) {
      if (a.arrays[s][i] != b.arrays[s][i])
        return "array of step " + std::to_string(s) + ", element " + std::to_string(i);
    }
  }
  for (size_t r = 0; r < a.results.size(); ++r) {
    if (a.results[r].words != b.results[r].words || a.results[r].sign != b.results[r].sign ||
        a.results[r].exponent != b.results[r].exponent)
      return "result " + std::to_string(r);
  }
  if (a.watch.roundoff != b.watch.roundoff) return "roundoff";
  if (a.watch.failed != b.watch.failed || std::string(a.watch.check) != b.watch.check ||
      a.watch.value != b.watch.value)
    return "failure record";
  return "";
}

enum class Words { kRandom, kAllMax, kHalfRuns, kHalfThrough };

const char* words_name(Words w) {
  switch (w) {
    case Words::kRandom:
      return "random";
    case Words::kAllMax:
      return "all radix-1";
    case Words::kHalfRuns:
      return "runs of half-1";
    case Words::kHalfThrough:
      return "half-1 with a carry from the last word";
  }
  return "?";
}

// n words with a non-zero lead. The runs of half - 1 are what the balancing carries
// through, across the cuts between its parts: runs of any length up to some parts' size,
// or one run over the whole head (m words) that the carry from its last word enters.
Num operand(Words kind, int32_t n, int32_t m, int32_t radix, std::mt19937_64& rng) {
  Num x;
  x.sign = 1;
  x.exponent = 3;
  x.words.assign(static_cast<size_t>(n), 0);
  const int32_t half = radix / 2;
  std::uniform_int_distribution<int32_t> word(0, radix - 1), run(0, 3000);
  for (int32_t i = 0; i < n;) {
    switch (kind) {
      case Words::kRandom:
        x.words[i++] = static_cast<int16_t>(word(rng));
        break;
      case Words::kAllMax:
        x.words[i++] = static_cast<int16_t>(radix - 1);
        break;
      case Words::kHalfRuns:
        x.words[i++] = static_cast<int16_t>(word(rng));
        for (int32_t r = run(rng); r > 0 && i < n; --r)
          x.words[i++] = static_cast<int16_t>(half - 1);
        break;
      case Words::kHalfThrough:
        x.words[i] = static_cast<int16_t>(i == m - 1 ? half : half - 1);
        ++i;
        break;
    }
  }
  if (x.words[0] == 0) x.words[0] = 1;
  return x;
}

struct Case {
  int32_t radix;
  Words kind;
  bool short_operands;  // 20 words at the long length: most parts get none
};

constexpr Case kCases[] = {
    {10000, Words::kRandom, false},   {10000, Words::kAllMax, false},
    {10000, Words::kHalfRuns, false}, {10, Words::kHalfThrough, false},
    {10, Words::kRandom, false},      {10000, Words::kRandom, true},
};

// Every frequency-domain operation between the conversions, in the chains Newton's
// iterations use them in: a square, a product, and the kept spectra.
Trace run_products(const MulEngine& e, int32_t N, int32_t n, int32_t radix, const Num& x0,
                   const Num& y0) {
  Trace tr;
  Num x = x0, y = y0;
  Arr A(N), B(N), C(N), S(N);
  const auto snap = [&](const Arr& a) { tr.arrays.push_back(bits_of(a)); };
  const auto result = [&](Arr& a) {
    Num out;
    out.words.assign(static_cast<size_t>(n), -1);
    ApNumber rec = out.rec();
    fft_to_apn(e, n, radix, N, a.view(), rec);
    out.take(rec);
    snap(a);
    tr.results.push_back(out);
  };
  const ApNumber xr = x.rec(), yr = y.rec();
  // A square.
  apn_to_fft(e, n, radix, N, 0, xr, A.view());
  snap(A);
  fft_square(e, N, A.view());
  snap(A);
  result(A);
  // A product; A keeps x's spectrum.
  apn_to_fft(e, n, radix, N, 0, xr, A.view());
  apn_to_fft(e, n, radix, N, 0, yr, B.view());
  snap(B);
  fft_multiply(e, N, A.view(), B.view());
  snap(A);
  snap(B);
  result(B);
  // The square kept, and products with and into kept spectra.
  apn_to_fft(e, n, radix, N, 0, yr, B.view());
  fft_square_keep(e, N, B.view(), C.view());  // B keeps y's spectrum
  snap(B);
  result(C);
  apn_to_fft(e, n, radix, N, 0, xr, C.view());
  fft_multiply_kept(e, N, B.view(), C.view());
  snap(C);
  result(C);
  apn_to_fft(e, n, radix, N, 0, xr, C.view());
  apn_to_fft(e, n, radix, N, 0, yr, S.view());
  fft_product_spectrum(e, N, C.view(), S.view());  // C keeps x's spectrum
  snap(S);
  apn_to_fft(e, n, radix, N, 0, yr, A.view());
  fft_multiply_add_kept(e, N, C.view(), A.view(), S.view());
  snap(A);
  snap(S);
  result(S);
  apn_to_fft(e, n, radix, N, 0, xr, A.view());
  fft_multiply_into_kept(e, N, A.view(), B.view());  // A keeps x's, B's y spectrum spent
  snap(A);
  result(B);
  fft_square_kept(e, N, A.view());
  result(A);
  return tr;
}

TEST(SharedPasses, EveryWorkerCountLeavesTheBitsOfOne) {
  const Engine base = test_engine();
  for (int32_t N : kLengths) {
    for (const Case& c : kCases) {
      const int32_t n = c.short_operands ? 20 : N + 2;
      const int32_t m = std::min(n, N / 2 + 1);
      std::mt19937_64 rng(static_cast<uint64_t>(N) * 31 + static_cast<uint64_t>(c.radix));
      const Num x = operand(c.kind, n, m, c.radix, rng);
      const Num y = operand(c.kind == Words::kAllMax ? Words::kRandom : c.kind, n, m, c.radix, rng);
      Trace one;
      for (int32_t workers : kWorkers) {
        SCOPED_TRACE("N " + std::to_string(N) + " radix " + std::to_string(c.radix) + " " +
                     words_name(c.kind) + " n " + std::to_string(n) + " workers " +
                     std::to_string(workers));
        const PooledEngine pooled(base, workers);
        ASSERT_NE(pooled.pool, nullptr) << pooled.error;
        ProductWatch watch;
        const MulEngine e(pooled.engine, &watch);
        Trace tr = run_products(e, N, n, c.radix, x, y);
        tr.watch = watch;
        EXPECT_FALSE(watch.failed) << watch.check;
        if (workers == 1) {
          one = tr;
        } else {
          EXPECT_EQ(difference(one, tr), "");
        }
      }
      // An oracle of its own for the square of all radix-1 words, R^m - 1: R^2m - 2 R^m + 1
      // is m - 1 words of R - 1, one of R - 2, m - 1 of 0 and a 1, exactly n = 2m words.
      if (c.kind == Words::kAllMax && n == 2 * m) {
        std::vector<int16_t> want(static_cast<size_t>(n), 0);
        for (int32_t i = 0; i < m - 1; ++i) want[i] = static_cast<int16_t>(c.radix - 1);
        want[m - 1] = static_cast<int16_t>(c.radix - 2);
        want[n - 1] = 1;
        EXPECT_EQ(one.results[0].words, want);
      }
    }
  }
}

// A convolution with one coefficient moved, as a faulty transform would leave it: the
// failure and the largest distance recorded come out the same at every worker count,
// and so do the words, among them the coefficients out of range that enter as 0.
TEST(SharedPasses, FaultyProductsReportAsWithOneWorker) {
  const Engine base = test_engine();
  constexpr int32_t N = 1 << 16, n = N + 2, radix = 10000;
  std::mt19937_64 rng(99);
  Num x = operand(Words::kRandom, n, N / 2 + 1, radix, rng);
  // Rounding, sum, and out of range with a fraction (a distance a vector check sees) or NaN.
  const double moves[] = {0.5, 1.0, 1e13 + 0.375, NAN};
  for (double move : moves) {
    Trace one;
    for (int32_t workers : kWorkers) {
      SCOPED_TRACE("move " + std::to_string(move) + " workers " + std::to_string(workers));
      const PooledEngine pooled(base, workers);
      ASSERT_NE(pooled.pool, nullptr) << pooled.error;
      ProductWatch watch;
      const MulEngine e(pooled.engine, &watch);
      Arr A(N);
      Num out;
      out.words.assign(static_cast<size_t>(n), -1);
      ApNumber rec = out.rec();
      apn_to_fft(e, n, radix, N, 0, x.rec(), A.view());
      fft_square(e, N, A.view());
      // Three workers leave this one to the scalar check at the end of the first part,
      // which sees no distance in a coefficient out of range; the vector checks of one
      // worker see one.
      A.el(N / 3) += move * (N / 2);
      fft_to_apn(e, n, radix, N, A.view(), rec);
      out.take(rec);
      Trace tr;
      tr.arrays.push_back(bits_of(A));
      tr.results.push_back(out);
      tr.watch = watch;
      EXPECT_TRUE(watch.failed);
      if (workers == 1) {
        one = tr;
      } else {
        EXPECT_EQ(difference(one, tr), "");
      }
    }
  }
}

// The chain cut into parts against one serial chain, down to more parts than
// coefficients, with carries that run through all of them: coefficients of R - 1 each
// give words of R - 1, which one carry from below turns into zeros to the top. And with
// a carry that runs through the parts over two thirds of the chain and then ends within
// a part, among random coefficients.
TEST(SharedPasses, ChainPartsGiveTheWordsOfOneChain) {
  const Engine base = test_engine();
  constexpr int32_t radix = 10000, N = 2;  // scale 1: coefficients are the values
  const MulChainScale k = fftmul_chain_scale(radix, N);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> big(-1e9, 1e9);
  enum class Input { kRandom, kRipple, kRippleThenRandom };
  const char* const input_name[] = {"random", "ripple", "ripple then random"};
  for (int32_t workers : kWorkers) {
    const PooledEngine pooled(base, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    const MulEngine e(pooled.engine);
    for (int32_t count : {5, 100, 3001, 70001}) {
      for (Input input : {Input::kRandom, Input::kRipple, Input::kRippleThenRandom}) {
        SCOPED_TRACE("workers " + std::to_string(workers) + " count " + std::to_string(count) +
                     " " + input_name[static_cast<int>(input)]);
        std::vector<double> c(static_cast<size_t>(count), radix - 1.0);
        // The chain starts at the last coefficient: the ripple runs from there.
        const int32_t random_below = input == Input::kRandom             ? count
                                     : input == Input::kRippleThenRandom ? count / 3
                                                                         : 0;
        for (int32_t i = 0; i < random_below; ++i) c[i] = std::nearbyint(big(rng)) + 0.25;
        const bool ripple = input != Input::kRandom;
        const MulCarry start{3, ripple ? 1 : 12345};
        std::vector<int16_t> want(static_cast<size_t>(count));
        MulCarry st = start;
        for (int32_t i = count - 1; i >= 0; --i)
          want[i] = static_cast<int16_t>(fftmul_chain_step(k, c[i], st));
        for (int32_t parts : {2, 3, 7, 16, 64, 1000}) {
          std::vector<int16_t> got(static_cast<size_t>(count), -1);
          const MulCarry end =
              fftmul_carry_chain_parts(e, k, c.data(), got.data(), count, start, 12, parts);
          EXPECT_EQ(got, want) << "parts " << parts;
          EXPECT_TRUE(end == st) << "parts " << parts;
        }
      }
    }
  }
}

// The round-off measure with its chain cut into parts across the workers is the one
// chain's largest distance bit for bit: at lengths whose parts are too short for lanes
// and long enough for them, at mixed lengths, on coefficients whose carries run long
// (every coefficient R^2 - 1), on zeros, and with a carry from the top that R - 1
// passes on through many parts until random coefficients absorb it within one.
TEST(SharedPasses, RoundOffMeasureInPartsIsTheOneChain) {
  const Engine base = test_engine();
  std::mt19937_64 rng(17);
  for (int32_t N : {1 << 14, 3 << 14, 5 << 14, 1 << 16}) {
    for (int32_t radix : {10, 10000}) {
      for (int pattern = 0; pattern < kMeasurePatterns; ++pattern) {
        Arr D(N);
        lay_measure_pattern(D, radix, N, pattern, rng);
        const std::vector<double> laid = D.block;
        const double want = one_chain_distance(radix, N, [&] {
          D.set(FftState::kConvolution, N);
          return D.digits();
        }());
        for (int32_t workers : kWorkers) {
          const PooledEngine pooled(base, workers);
          ASSERT_NE(pooled.pool, nullptr) << pooled.error;
          D.block = laid;
          D.set(FftState::kConvolution, N);
          const double got = fft_error_measure(pooled.engine, radix, N, D.view());
          EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
              << "N " << N << " radix " << radix << " pattern " << pattern << " workers " << workers
              << ": " << got << " against " << want;
        }
      }
    }
  }
}

// One coefficient far from an integer among coefficients close to integers, planted at
// each edge of the parts a worker count cuts the measure into (a part's top, the steps
// its guessed run leaves out and the first after them, its bottom) and at both ends of
// the chain: the measure finds it wherever it lies, as the one chain does, so no part
// and no step at a cut goes unmeasured.
TEST(SharedPasses, RoundOffMeasureFindsADistanceAtEveryCut) {
  const Engine base = test_engine();
  constexpr int32_t radix = 10000, N = 5 << 13;
  std::mt19937_64 rng(19);
  std::uniform_int_distribution<int64_t> coef(-int64_t{radix} * radix, 30 * int64_t{radix} * radix);
  std::uniform_real_distribution<double> near(-0.01, 0.01);
  std::vector<double> c(static_cast<size_t>(N) + 1);
  for (double& v : c) v = static_cast<double>(coef(rng)) + near(rng);
  for (int32_t workers : kWorkers) {
    const PooledEngine pooled(base, workers);
    ASSERT_NE(pooled.pool, nullptr) << pooled.error;
    const int32_t parts = std::min(fftmul_parts(pooled.engine, N), kSplitMaxParts);
    // Coefficient q of the chain, c[N] down to c[1] (c[N] the wrapped one); part p begins
    // at top(p).
    const auto top = [&](int32_t p) { return N - split_start(N, parts, p); };
    std::vector<int32_t> at = {N, N - 1, 2, 1};
    for (int32_t p : {1, parts / 2, parts - 1}) {
      if (p < 1 || p >= parts) continue;
      for (int32_t d : {0, 1, 63, 64, 65}) at.push_back(top(p) - d);
      at.push_back(top(p + 1) + 1);
    }
    for (int32_t q : at) {
      Arr D(N);
      D.view().header->lead = 9;
      // Element e holds c[e - 1]; the lead stands for coefficient N, whose distance comes
      // with element 1.
      for (int32_t e = 1; e <= N; ++e) D.el(e) = c[e - 1] * (N / 2);
      D.el(q == N ? 1 : q + 1) += 0.4 * (N / 2);
      D.set(FftState::kConvolution, N);
      const double want = one_chain_distance(radix, N, D.digits());
      EXPECT_GT(want, 0.35) << "q " << q;
      const double got = fft_error_measure(pooled.engine, radix, N, D.view());
      EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
          << "workers " << workers << " parts " << parts << " planted at " << q << ": " << got
          << " against " << want;
    }
  }
}

// The self-test (its digits written by the workers, the square's shared passes and the
// measure in parts) gives at every worker count the round-off of one worker, bit for
// bit, which the radix of a run is chosen from.
TEST(SharedPasses, SelfTestGivesTheRoundOffOfOneWorker) {
  const Engine base = test_engine();
  for (int32_t N : {1 << 14, 7 << 13, 5 << 14, 1 << 16}) {
    for (int32_t radix : {10, 10000}) {
      double one = 0.0;
      for (int32_t workers : kWorkers) {
        const PooledEngine pooled(base, workers);
        ASSERT_NE(pooled.pool, nullptr) << pooled.error;
        Arr D(N);
        // A probe that held other values before, as a probe reused for several lengths.
        std::fill(D.data(), D.data() + N, 12345.5);
        const double e = fft_error_test(pooled.engine, N + 2, radix, N, D.view());
        if (workers == 1) {
          one = e;
          EXPECT_GT(e, 0.0) << "N " << N << " radix " << radix;
        } else {
          EXPECT_EQ(std::memcmp(&one, &e, sizeof e), 0)
              << "N " << N << " radix " << radix << " workers " << workers << ": " << e
              << " against " << one;
        }
      }
    }
  }
}

}  // namespace
}  // namespace agmpi::test
