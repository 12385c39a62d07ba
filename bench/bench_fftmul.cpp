// Speed of squares and products of numbers against the complex FFT they are built on.
//
// BM_fftmul_square/<log2 N> and BM_fftmul_multiply/<log2 N> time apn_square and
// apn_multiply at transform length N on numbers of n = N + 2 random words, radix 10000
// (the driver's sizes). Counters: "fft_ns", the time of one fft_complex on N doubles
// (mean of the two directions), measured in the same process just before; "x_fft", the
// time of the operation as a multiple of it. A square costs two transforms, a product three; the
// rest of x_fft is the conversions and the fused pass.
//
// BM_fftmul_parts/<log2 N> shows where the rest goes, each in ns and as a multiple of one
// fft_complex: "to_fft_ns" (apn_to_fft), "pass_ns" (fft_square less its two transforms),
// "to_apn_ns" (fft_to_apn of a square's convolution).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "apnum/apnum.h"
#include "fft/fft.h"
#include "fftmul/fftmul.h"

namespace {

using agmpi::ApNumber;
using agmpi::FftArray;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRadix = 10000;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of a few batches of the callable, in seconds per call; batches of about 20 ms.
template <class F>
double best_seconds(F&& f) {
  f();
  auto t0 = Clock::now();
  f();
  const double once = std::max(seconds(t0), 1e-9);
  const int64_t reps = std::max<int64_t>(1, static_cast<int64_t>(0.02 / once));
  double best = 1e30;
  for (int batch = 0; batch < 3; ++batch) {
    t0 = Clock::now();
    for (int64_t i = 0; i < reps; ++i) f();
    best = std::min(best, seconds(t0) / static_cast<double>(reps));
  }
  return best;
}

struct Operand {
  std::vector<int16_t> words;
  ApNumber num;
  Operand(int32_t n, uint64_t seed) : words(static_cast<size_t>(n)) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int32_t> w(0, kRadix - 1);
    for (auto& x : words) x = static_cast<int16_t>(w(rng));
    words[0] = static_cast<int16_t>(1 + w(rng) % (kRadix - 1));
    num = ApNumber{1, 0, words.data()};
  }
};

// Seconds of one fft_complex on N doubles: the mean of the forward and the backward
// transform, since a square runs one of each (a product two forward, one backward).
// Values are not rescaled between transforms, as in bench_fft: growing values (even
// infinities) do not change the time of an FFT, and no denormals arise.
double fft_seconds(int32_t N) {
  std::vector<double> data(static_cast<size_t>(N));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& d : data) d = u(rng);
  const double plus = best_seconds([&] { agmpi::fft_complex(N, 1, data.data()); });
  const double minus = best_seconds([&] { agmpi::fft_complex(N, -1, data.data()); });
  return 0.5 * (plus + minus);
}

void report(benchmark::State& state, double fft_s, double op_s) {
  state.counters["fft_ns"] = fft_s * 1e9;
  state.counters["x_fft"] = op_s / fft_s;
}

void BM_fftmul_square(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), out(n, 2);
  std::vector<double> D(static_cast<size_t>(N) + 2);
  const double fft_s = fft_seconds(N);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_square(n, kRadix, x.num, out.num, N, FftArray{D.data()});
    benchmark::ClobberMemory();
  }
  report(state, fft_s, seconds(t0) / static_cast<double>(state.iterations()));
}

void BM_fftmul_multiply(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), y(n, 3), out(n, 2);
  std::vector<double> DA(static_cast<size_t>(N) + 2), DB(static_cast<size_t>(N) + 2);
  const double fft_s = fft_seconds(N);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_multiply(n, kRadix, x.num, y.num, out.num, N, FftArray{DA.data()},
                        FftArray{DB.data()});
    benchmark::ClobberMemory();
  }
  report(state, fft_s, seconds(t0) / static_cast<double>(state.iterations()));
}

void BM_fftmul_parts(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), out(n, 2);
  std::vector<double> D(static_cast<size_t>(N) + 2);
  const FftArray d{D.data()};
  const double fft_s = fft_seconds(N);
  double to_fft = 0, square = 0, to_apn = 0;
  for (auto _ : state) {
    to_fft = best_seconds([&] { agmpi::apn_to_fft(n, kRadix, N, 0, x.num, d); });
    square = best_seconds([&] {
      agmpi::apn_to_fft(n, kRadix, N, 0, x.num, d);
      agmpi::fft_square(N, d);
    });
    // fft_to_apn overwrites elements 1 and N + 1 only; put them back for every call.
    const double e1 = D[1], eN = D[N + 1];
    to_apn = best_seconds([&] {
      D[1] = e1;
      D[N + 1] = eN;
      agmpi::fft_to_apn(n, kRadix, N, d, out.num);
    });
  }
  const double pass = square - to_fft - 2.0 * fft_s;
  state.counters["fft_ns"] = fft_s * 1e9;
  state.counters["to_fft_ns"] = to_fft * 1e9;
  state.counters["pass_ns"] = pass * 1e9;
  state.counters["to_apn_ns"] = to_apn * 1e9;
  state.counters["to_fft_x"] = to_fft / fft_s;
  state.counters["pass_x"] = pass / fft_s;
  state.counters["to_apn_x"] = to_apn / fft_s;
}

BENCHMARK(BM_fftmul_square)->DenseRange(10, 22, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_multiply)->DenseRange(10, 22, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_parts)->DenseRange(10, 22, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
