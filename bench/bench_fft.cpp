// Speed of the complex FFT against FFTW.
//
// BM_fft_complex/<log2 n>/<sign> times fft_complex on n doubles (N = n/2 complex values)
// in one direction. Its counters: "5NlgN/t", the usual normalised rate 5 N log2 N per
// second; and, where FFTW is built in, "fftw_ns", the time of FFTW's in-place complex
// double transform of the same length and direction (FFTW_MEASURE plan, one thread,
// planned outside the timed loop, run as many times), and "ours/fftw", the ratio of the
// times per transform. Values are not rescaled between transforms: the time of an FFT
// does not depend on them (no denormals arise from growing values).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "fft/fft.h"

#ifdef AGMPI_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double, FreeDeleter>;

Buffer random_buffer(int64_t n) {
  Buffer b(static_cast<double*>(std::aligned_alloc(64, n * sizeof(double))));
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int64_t i = 0; i < n; ++i) b.get()[i] = dist(gen);
  return b;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

#ifdef AGMPI_HAVE_FFTW
// Seconds per transform of FFTW on n doubles, exponent sign, over the given count.
double fftw_seconds(int64_t n, int sign, int64_t count) {
  const int N = static_cast<int>(n / 2);
  auto* data = static_cast<fftw_complex*>(fftw_malloc(N * sizeof(fftw_complex)));
  fftw_plan plan =
      fftw_plan_dft_1d(N, data, data, sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_MEASURE);
  const Buffer input = random_buffer(n);
  std::memcpy(data, input.get(), n * sizeof(double));
  fftw_execute(plan);  // warm the caches as the timed loop of ours is warmed
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < count; ++i) fftw_execute(plan);
  const double t = seconds_since(t0) / count;
  benchmark::DoNotOptimize(data[0][0]);
  fftw_destroy_plan(plan);
  fftw_free(data);
  return t;
}
#endif

void BM_fft_complex(benchmark::State& state) {
  const int64_t n = int64_t{1} << state.range(0);
  const int sign = static_cast<int>(state.range(1));
  const Buffer data = random_buffer(n);
  agmpi::fft_complex(static_cast<int32_t>(n), sign, data.get());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    agmpi::fft_complex(static_cast<int32_t>(n), sign, data.get());
    benchmark::ClobberMemory();
  }
  const double ours = seconds_since(t0) / static_cast<double>(state.iterations());
  const double N = static_cast<double>(n / 2);
  state.counters["5NlgN/t"] =
      benchmark::Counter(5.0 * N * std::log2(N), benchmark::Counter::kIsIterationInvariantRate);
#ifdef AGMPI_HAVE_FFTW
  const double fftw = fftw_seconds(n, sign, state.iterations());
  state.counters["fftw_ns"] = fftw * 1e9;
  state.counters["ours/fftw"] = ours / fftw;
#else
  (void)ours;
#endif
}

void fft_lengths(benchmark::internal::Benchmark* b) {
  for (int sign : {+1, -1})
    for (int lg = 6; lg <= 23; ++lg) b->Args({lg, sign});
}

BENCHMARK(BM_fft_complex)
    ->Apply(fft_lengths)
    ->ArgNames({"lg_n", "sign"})
    ->Unit(benchmark::kNanosecond);

}  // namespace
