// Speed of the complex FFT against FFTW.
//
// BM_fft_complex/<log2 n>/<sign>/<offset> times fft_complex on n doubles (N = n/2 complex
// values) in one direction, on data that starts `offset` doubles past a 64-byte boundary:
// 0 for data placed as the program places it (an array's data starts on a cache line,
// after its header), 1 for data only 8-byte aligned. Each iteration runs a batch of our transforms
// and then the same number of FFTW's in-place complex double transforms of the same length and
// direction (FFTW_MEASURE plan, one thread, on its own aligned array, planned outside the
// timed loop), so that both meet the same load on a shared machine. Counters: "ours_ns"
// and "fftw_ns", the time of one transform; "ours/fftw", their ratio; "5NlgN/t", the usual
// normalised rate 5 N log2 N per second of ours. Run with --benchmark_repetitions and
// read the medians. Values are not rescaled between transforms: the time of an FFT does
// not depend on them (no denormals arise from growing values).
//
// BM_fft_shared/<m>/<log2 P>/<workers> times, on N = m P complex values shared among a
// pool of that many workers, the blocked pair (counter "pair_ns", one forward and one
// backward transform) and fft_complex's two directions ("complex_ns", one transform of
// each sign), on data placed as the program places it; workers 1 is a pool of the
// calling thread alone, the single-threaded code. Its speed-up is the ratio of the times
// at 1 and at more workers.
//
// BM_fft_blocked/<m>/<log2 P>/<offset> times the pair that the convolution runs, the
// blocked forward transform and the blocked backward one, on N = m P complex values (the
// power-of-two lengths have m = 1, where these are fft_complex itself), against FFTW's
// forward and backward transforms of the same length, each pair as one batch; the
// counters are those above for one transform (half a pair), and the values are rescaled
// by 1/N after each pair, outside the timing, so that they stay of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "fft/fft.h"
#include "tests/support/pooled_engine.h"

#ifdef AGMPI_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// The fastest build this processor runs.
const agmpi::Engine engine = agmpi::run_best_engine();

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double, FreeDeleter>;

// Where the program's arrays start: on a 64-byte boundary.
constexpr int kProgramOffset = 0;

// n random doubles from a 64-byte boundary plus offset doubles.
Buffer random_buffer(int64_t n, int64_t offset) {
  const int64_t bytes = (n + offset + 7) / 8 * 64;
  Buffer b(static_cast<double*>(std::aligned_alloc(64, static_cast<size_t>(bytes))));
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int64_t i = 0; i < n; ++i) b.get()[offset + i] = dist(gen);
  return b;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

#ifdef AGMPI_HAVE_FFTW
// FFTW's plans on their own aligned copy of the data: the transform of the given sign,
// and for pairs the other one too.
struct Fftw {
  fftw_complex* data;
  fftw_plan plan, other = nullptr;
  Fftw(int64_t n, int sign, const double* input, bool pairs = false) {
    const int N = static_cast<int>(n / 2);
    data = static_cast<fftw_complex*>(fftw_malloc(N * sizeof(fftw_complex)));
    plan = fftw_plan_dft_1d(N, data, data, sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_MEASURE);
    if (pairs)
      other =
          fftw_plan_dft_1d(N, data, data, sign < 0 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
    std::memcpy(data, input, n * sizeof(double));
  }
  ~Fftw() {
    fftw_destroy_plan(plan);
    if (other) fftw_destroy_plan(other);
    fftw_free(data);
  }
  void run(int64_t count) {
    for (int64_t i = 0; i < count; ++i) fftw_execute(plan);
    benchmark::DoNotOptimize(data[0][0]);
  }
  void run_pairs(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      fftw_execute(plan);
      fftw_execute(other);
    }
    benchmark::DoNotOptimize(data[0][0]);
  }
  void rescale(int64_t n, double factor) {
    double* d = &data[0][0];
    for (int64_t i = 0; i < n; ++i) d[i] *= factor;
  }
};
#endif

// The counters of a row: our time per transform, 5 N log2 N / t, and FFTW's beside it
// (fftw_seconds is ignored without FFTW).
void report_transforms(benchmark::State& state, double transforms, double N, double ours_seconds,
                       [[maybe_unused]] double fftw_seconds) {
  state.counters["ours_ns"] = ours_seconds / transforms * 1e9;
  state.counters["5NlgN/t"] = 5.0 * N * std::log2(N) * transforms / ours_seconds;
#ifdef AGMPI_HAVE_FFTW
  state.counters["fftw_ns"] = fftw_seconds / transforms * 1e9;
  state.counters["ours/fftw"] = ours_seconds / fftw_seconds;
#endif
}

void BM_fft_complex(benchmark::State& state) {
  const int64_t n = int64_t{1} << state.range(0);
  const int sign = static_cast<int>(state.range(1));
  const int64_t offset = state.range(2);
  const Buffer storage = random_buffer(n, offset);
  double* data = storage.get() + offset;
  // A batch long enough for the clock at the shortest lengths.
  const int64_t batch = std::max<int64_t>(1, (int64_t{1} << 16) / n);
#ifdef AGMPI_HAVE_FFTW
  Fftw fftw(n, sign, data);
  fftw.run(1);  // warm the caches as our first transform below does for ours
#endif
  double fftw_seconds = 0;
  agmpi::fft_complex(engine, static_cast<int32_t>(n), sign, data);
  double ours_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < batch; ++i)
      agmpi::fft_complex(engine, static_cast<int32_t>(n), sign, data);
    benchmark::ClobberMemory();
    ours_seconds += seconds_since(t0);
#ifdef AGMPI_HAVE_FFTW
    const auto t1 = std::chrono::steady_clock::now();
    fftw.run(batch);
    fftw_seconds += seconds_since(t1);
#endif
  }
  report_transforms(state, static_cast<double>(state.iterations() * batch),
                    static_cast<double>(n / 2), ours_seconds, fftw_seconds);
}

void fft_lengths(benchmark::internal::Benchmark* b) {
  for (int sign : {+1, -1})
    for (int offset : {0, 1})
      for (int lg = 6; lg <= 23; ++lg) b->Args({lg, sign, offset});
}

BENCHMARK(BM_fft_complex)
    ->Apply(fft_lengths)
    ->ArgNames({"lg_n", "sign", "offset"})
    ->Unit(benchmark::kMicrosecond);

void BM_fft_blocked(benchmark::State& state) {
  const int64_t m = state.range(0);
  const int64_t n = 2 * m * (int64_t{1} << state.range(1));
  const int64_t offset = state.range(2);
  const Buffer storage = random_buffer(n, offset);
  double* data = storage.get() + offset;
  const int32_t length = static_cast<int32_t>(n);
  const double N = static_cast<double>(n / 2);
  const int64_t batch = std::max<int64_t>(1, (int64_t{1} << 16) / n);
#ifdef AGMPI_HAVE_FFTW
  Fftw fftw(n, +1, data, true);
  fftw.run_pairs(1);
#endif
  double fftw_seconds = 0;
  agmpi::fft_forward_blocked(engine, length, data);
  agmpi::fft_backward_blocked(engine, length, data);
  double ours_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < batch; ++i) {
      agmpi::fft_forward_blocked(engine, length, data);
      agmpi::fft_backward_blocked(engine, length, data);
    }
    benchmark::ClobberMemory();
    ours_seconds += seconds_since(t0);
#ifdef AGMPI_HAVE_FFTW
    const auto t1 = std::chrono::steady_clock::now();
    fftw.run_pairs(batch);
    fftw_seconds += seconds_since(t1);
#endif
    state.PauseTiming();
    const double factor = std::pow(N, -static_cast<double>(batch));
    for (int64_t i = 0; i < n; ++i) data[i] *= factor;
#ifdef AGMPI_HAVE_FFTW
    fftw.rescale(n, factor);
#endif
    state.ResumeTiming();
  }
  report_transforms(state, static_cast<double>(2 * state.iterations() * batch), N, ours_seconds,
                    fftw_seconds);
}

// N = m P from 2^12 to 2^22 complex values, each odd factor beside the powers of two, on
// data placed as the program places it.
void blocked_lengths(benchmark::internal::Benchmark* b) {
  for (int m : {1, 3, 5, 7})
    for (int lg = 0; lg <= 22; ++lg) {
      const int64_t N = m * (int64_t{1} << lg);
      if (N >= (1 << 12) && N <= (1 << 22)) b->Args({m, lg, kProgramOffset});
    }
}

BENCHMARK(BM_fft_blocked)
    ->Apply(blocked_lengths)
    ->ArgNames({"m", "lg_P", "offset"})
    ->Unit(benchmark::kMicrosecond);

void BM_fft_shared(benchmark::State& state) {
  const int64_t m = state.range(0);
  const int64_t n = 2 * m * (int64_t{1} << state.range(1));
  const agmpi::test::PooledEngine pooled(engine, state.range(2));
  if (pooled.pool == nullptr) {
    state.SkipWithError(pooled.error);
    return;
  }
  const agmpi::Engine& shared = pooled.engine;
  const Buffer storage = random_buffer(n, kProgramOffset);
  double* data = storage.get() + kProgramOffset;
  const int32_t length = static_cast<int32_t>(n);
  const double factor = 1.0 / static_cast<double>(n / 2);
  double pair_seconds = 0, complex_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    agmpi::fft_forward_blocked(shared, length, data);
    agmpi::fft_backward_blocked(shared, length, data);
    benchmark::ClobberMemory();
    pair_seconds += seconds_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    agmpi::fft_complex(shared, length, +1, data);
    agmpi::fft_complex(shared, length, -1, data);
    benchmark::ClobberMemory();
    complex_seconds += seconds_since(t1);
    state.PauseTiming();
    for (int64_t i = 0; i < n; ++i) data[i] *= factor * factor;
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["pair_ns"] = pair_seconds / runs * 1e9;
  state.counters["complex_ns"] = complex_seconds / runs * 1e9;
}

// The short lengths of the Newton steps, 2^11 to 2^14 doubles and 3 times 2^11, where the
// sharing starts; 2^18 (the length of a run of 10^6 digits), 2^20, 2^22 and 2^24 doubles, and
// mixed lengths of 3 and 7 times 2^21 doubles.
void shared_lengths(benchmark::internal::Benchmark* b) {
  for (const auto& [m, lg] : {std::pair{1, 10},
                              {1, 11},
                              {3, 10},
                              {1, 12},
                              {1, 13},
                              {1, 14},
                              {1, 15},
                              {1, 16},
                              {1, 17},
                              {5, 15},
                              {1, 19},
                              {1, 21},
                              {1, 23},
                              {3, 20},
                              {7, 20}})
    for (int workers : {1, 2, 4, 8, 15}) b->Args({m, lg, workers});
}

BENCHMARK(BM_fft_shared)
    ->Apply(shared_lengths)
    ->ArgNames({"m", "lg_P", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
