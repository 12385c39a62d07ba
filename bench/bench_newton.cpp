// Speed of the Newton layer, in multiples of one square of the same length.
//
// BM_newton_multiply_full/<log2 L>, BM_newton_sqrt/<log2 L> and BM_newton_inverse/<log2 L>
// time apn_multiply_full (N = L), apn_sqrt and apn_inverse (final size L) on numbers of
// n = L + 2 random words at radix 10000, as the driver calls them. Counters:
// "square_ns", one apn_square of n words at transform length L, timed in the same
// process just before; "x_square", the operation as a multiple of it; for the two
// iterations also "last_x_square", their last step alone (one apn_sqrt_step or
// apn_inverse_step at e = L on a converged state; the square-root step squares Z
// afresh there), which with the step sizes doubling is about half of the whole.
//
// Transform counts at length L, a square being two: multiply_full makes four forward
// and two backward transforms (3 squares); a square-root step makes seven at its size
// and one backward at half of it (Z^2 from the kept spectrum), a reciprocal step seven,
// so over the doubling sizes about 7.5 and 7 squares.
//
// BM_newton_sqrt_workers/<log2 L>/<workers> times apn_sqrt as above on a pool of that many
// workers (1: the calling thread alone): its time at 1 against more workers is what the
// steps gain from sharing, most of all at the short lengths of the early steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "apnum/apnum.h"
#include "bench/bench_timing.h"
#include "fftmul/fftmul.h"
#include "newton/newton.h"
#include "tests/support/pooled_engine.h"

namespace {

// The fastest build this processor runs.
const agmpi::MulEngine engine(agmpi::run_best_engine());

using agmpi::ApNumber;
using agmpi::FftArray;
using agmpi_bench::Clock;

using agmpi_bench::best_seconds;

constexpr int32_t kRadix = 10000;

struct Number {
  std::vector<int16_t> words;
  ApNumber num;
  explicit Number(int32_t n) : words(static_cast<size_t>(n), 0), num{0, 0, words.data()} {}
  Number(int32_t n, uint64_t seed) : Number(n) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int32_t> w(0, kRadix - 1);
    for (auto& x : words) x = static_cast<int16_t>(w(rng));
    words[0] = static_cast<int16_t>(1 + w(rng) % (kRadix - 1));
    num.sign = 1;
  }
};

// An array for numbers of n words: transforms up to n - 2.
struct Array {
  std::vector<double> block;
  explicit Array(int32_t n)
      : block(static_cast<size_t>(agmpi::fft_array_bytes(n - 2)) / sizeof(double), 0.0) {
    agmpi::fft_array_make(block.data());
  }
  FftArray view() { return agmpi::fft_array_view(block.data()); }
};

double square_seconds(int32_t n, int32_t N) {
  Number x(n, 1), out(n);
  Array D(n);
  return best_seconds([&] { agmpi::apn_square(engine, n, kRadix, x.num, out.num, N, D.view()); });
}

void report(benchmark::State& state, double square_s, double op_s) {
  state.counters["square_ns"] = square_s * 1e9;
  state.counters["x_square"] = op_s / square_s;
}

void BM_newton_multiply_full(benchmark::State& state) {
  const int32_t L = 1 << state.range(0), n = L + 2;
  Number a(n, 1), b(n, 2), p(n), t(n);
  Array FA(n), FB(n), FC(n);
  const double square_s = square_seconds(n, L);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_multiply_full(engine, n, kRadix, a.num, b.num, p.num, t.num, L, FA.view(), FB.view(),
                             FC.view());
    benchmark::ClobberMemory();
  }
  report(state, square_s, agmpi_bench::seconds_since(t0) / static_cast<double>(state.iterations()));
}

void BM_newton_sqrt(benchmark::State& state) {
  const int32_t L = 1 << state.range(0), n = L + 2;
  Number x(n, 3), y(n), z(n), t(n);
  Array FA(n), FB(n);
  const double square_s = square_seconds(n, L);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_sqrt(engine, n, kRadix, x.num, y.num, z.num, t.num, L, FA.view(), FB.view());
    benchmark::ClobberMemory();
  }
  const double op_s = agmpi_bench::seconds_since(t0) / static_cast<double>(state.iterations());
  // The last step again, on the converged Y and Z. FA keeps the spectrum of Z at L, not
  // at L/2, so this step squares Z afresh: half a transform more than in the run.
  int32_t kept_size = 0;
  const double last_s = best_seconds([&] {
    kept_size = 0;
    agmpi::apn_sqrt_step(engine, n, kRadix, x.num, y.num, z.num, t.num, L, FA.view(), FB.view(),
                         kept_size);
  });
  report(state, square_s, op_s);
  state.counters["last_x_square"] = last_s / square_s;
}

void BM_newton_inverse(benchmark::State& state) {
  const int32_t L = 1 << state.range(0), n = L + 2;
  Number x(n, 4), y(n), t(n), u(n);
  Array FA(n), FB(n);
  const double square_s = square_seconds(n, L);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_inverse(engine, n, kRadix, x.num, y.num, t.num, u.num, L, FA.view(), FB.view());
    benchmark::ClobberMemory();
  }
  const double op_s = agmpi_bench::seconds_since(t0) / static_cast<double>(state.iterations());
  const double last_s = best_seconds([&] {
    agmpi::apn_inverse_step(engine, n, kRadix, x.num, y.num, t.num, u.num, L, FA.view(), FB.view());
  });
  report(state, square_s, op_s);
  state.counters["last_x_square"] = last_s / square_s;
}

void BM_newton_sqrt_workers(benchmark::State& state) {
  const int32_t L = 1 << state.range(0), n = L + 2;
  const agmpi::test::PooledEngine pooled(agmpi::run_best_engine(),
                                         static_cast<int32_t>(state.range(1)));
  if (pooled.pool == nullptr) {
    state.SkipWithError(pooled.error);
    return;
  }
  const agmpi::MulEngine shared(pooled.engine);
  Number x(n, 3), y(n), z(n), t(n);
  Array FA(n), FB(n);
  for (auto _ : state) {
    agmpi::apn_sqrt(shared, n, kRadix, x.num, y.num, z.num, t.num, L, FA.view(), FB.view());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_newton_multiply_full)->DenseRange(12, 22, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_newton_sqrt)->DenseRange(12, 22, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_newton_inverse)->DenseRange(12, 22, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_newton_sqrt_workers)
    ->ArgsProduct({{12, 13, 14, 15, 16, 18}, {1, 4, 15}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
