// Speed of squares and products of numbers against the complex FFT they are built on.
//
// Every benchmark runs at transform length N = 2^<arg> on numbers of n = N + 2 random
// words at radix 10000 (the driver's sizes) and reports, besides its time, two counters:
// "fft_ns", the time of one fft_complex on N doubles (the mean of the two directions,
// measured in the same process just before), and "x_fft", its own time as a multiple of
// that.
//
//   BM_fftmul_square     apn_square: two transforms, the rest is conversions and the pass
//   BM_fftmul_multiply   apn_multiply: three transforms
//   BM_fftmul_to_fft     apn_to_fft of one operand
//   BM_fftmul_to_apn     fft_to_apn of a square's convolution
//   BM_fftmul_to_apn_portable  the same with the portable build's chain lanes
//   BM_fftmul_kernel_square    fft_square: the pass is x_fft - 2
//   BM_fftmul_kernel_multiply  fft_multiply: the pass is x_fft - 3
//   BM_fftmul_pass       the fused frequency-domain pass alone, of fft_square (op 0),
//                        fft_multiply (op 1) or fft_multiply_add_kept (op 2), at
//                        N = m 2^(lg + 1), that is m 2^lg bins (complex values), m = 1, 3,
//                        5 or 7, on one thread, timed in the thread's processor time.
//                        Counters: "ns_per_bin", its time per bin; "twin_ns_per_bin", the
//                        same pass at 2^lg bins, run m times beside it in each iteration;
//                        "x_twin", their ratio, a bin's cost at m 2^lg as a multiple of its
//                        cost at 2^lg (at m = 1 the pass against itself: the noise);
//                        "x_above", the same against the pass at the power of two of at
//                        least m 2^lg bins, run once beside it, whose arrays are in the same
//                        level of the memory (at some lg the twin's fit a cache that the
//                        pass's at m 2^lg do not)
//   BM_fftmul_workers_*  the square, its conversions and fft_square at N = <arg 0> (not
//                        only powers of two) with a pool of <arg 1> workers; only the
//                        passes of fftmul are shared, the transforms run as fft/ runs them;
//                        BM_fftmul_workers_transforms is the two transforms alone
//   BM_fftmul_traffic    apn_square at N = m 2^<arg 0> with a pool of <arg 2> workers
//                        (m = <arg 1>), with counter "model_GBps": the bytes the model
//                        below says a square moves, divided by its time
//
// The model of the bytes a square moves: every pass over an array of S = 8N bytes reads
// and writes it once, 2S, as the triad counts (tools/triad.cpp: no read for ownership).
// A transform of more than 2 kGroup doubles (fft/fft_internal.h: 2^22) goes over memory
// in the radix-m stage (m > 1), in each level whose blocks exceed kGroup doubles, in the
// level that starts each group of kGroup doubles (whose further levels the last-level
// cache serves), and in the bit reversal; a shorter one in the radix-m stage, one stage
// pass per level of the power-of-two rows while their blocks exceed kLeaf doubles (2^16),
// the pass that finishes those blocks and the bit reversal. The forward transform's
// first pass reads only the digits half of the operand (S/2 less); apn_to_fft writes
// that half and reads the words (S/8), the frequency-domain pass of a square reads and
// writes S, fft_to_apn reads S twice (the check, the carry chain) and writes the words
// (S/4). Out of cache the counter is the bandwidth the square draws; in cache, where
// passes cost less than a trip to memory, it comes out above the triad's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "apnum/apnum.h"
#include "bench/bench_timing.h"
#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "tests/support/pooled_engine.h"

namespace {

// The fastest build this processor runs.
const agmpi::MulEngine engine(agmpi::run_best_engine());

using agmpi::ApNumber;
using agmpi::FftArray;
using agmpi_bench::Clock;

using agmpi_bench::best_seconds;

constexpr int32_t kRadix = 10000;

double fft_seconds(int32_t N) {
  std::vector<double> data(static_cast<size_t>(N));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& d : data) d = u(rng);
  const double plus = best_seconds([&] { agmpi::fft_complex(engine, N, 1, data.data()); });
  const double minus = best_seconds([&] { agmpi::fft_complex(engine, N, -1, data.data()); });
  return 0.5 * (plus + minus);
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

struct Arrays {
  std::vector<double> a, b;
  explicit Arrays(int32_t N)
      : a(static_cast<size_t>(agmpi::fft_array_bytes(N)) / sizeof(double)),
        b(static_cast<size_t>(agmpi::fft_array_bytes(N)) / sizeof(double)) {
    agmpi::fft_array_make(a.data());
    agmpi::fft_array_make(b.data());
  }
  FftArray A() { return agmpi::fft_array_view(a.data()); }
  FftArray B() { return agmpi::fft_array_view(b.data()); }
};

// Times body in the benchmark loop and sets the counters.
template <class F>
void run(benchmark::State& state, int32_t N, F&& body) {
  const double fft_s = fft_seconds(N);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const double op_s = agmpi_bench::seconds_since(t0) / static_cast<double>(state.iterations());
  state.counters["fft_ns"] = fft_s * 1e9;
  state.counters["x_fft"] = op_s / fft_s;
}

void BM_fftmul_square(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), out(n, 2);
  Arrays d(N);
  run(state, N, [&] { agmpi::apn_square(engine, n, kRadix, x.num, out.num, N, d.A()); });
}

void BM_fftmul_multiply(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), y(n, 3), out(n, 2);
  Arrays d(N);
  run(state, N,
      [&] { agmpi::apn_multiply(engine, n, kRadix, x.num, y.num, out.num, N, d.A(), d.B()); });
}

void BM_fftmul_to_fft(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1);
  Arrays d(N);
  run(state, N, [&] { agmpi::apn_to_fft(engine, n, kRadix, N, 0, x.num, d.A()); });
}

// fft_to_apn, mostly its carry chain, with the lanes of the build e runs.
void to_apn(benchmark::State& state, const agmpi::MulEngine& e) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), out(n, 2);
  Arrays d(N);
  agmpi::apn_to_fft(e, n, kRadix, N, 0, x.num, d.A());
  agmpi::fft_square(e, N, d.A());
  // fft_to_apn overwrites the header and the first coefficient only (the wrapped one it
  // writes before reading); they are put back for every call.
  const agmpi::FftHeader h = *d.A().header;
  const double c0 = d.A().data[0];
  run(state, N, [&] {
    *d.A().header = h;
    d.A().data[0] = c0;
    agmpi::fft_to_apn(e, n, kRadix, N, d.A(), out.num);
  });
}

void BM_fftmul_to_apn(benchmark::State& state) {
  to_apn(state, engine);
}

void BM_fftmul_to_apn_portable(benchmark::State& state) {
  to_apn(state, agmpi::MulEngine(agmpi::Engine{agmpi::Isa::portable}));
}

void BM_fftmul_kernel_square(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1);
  Arrays d(N);
  agmpi::apn_to_fft(engine, n, kRadix, N, 0, x.num, d.A());
  run(state, N, [&] { agmpi::fft_square(engine, N, d.A()); });
}

void BM_fftmul_kernel_multiply(benchmark::State& state) {
  const int32_t N = 1 << state.range(0), n = N + 2;
  Operand x(n, 1), y(n, 3);
  Arrays d(N);
  agmpi::apn_to_fft(engine, n, kRadix, N, 0, x.num, d.A());
  agmpi::apn_to_fft(engine, n, kRadix, N, 0, y.num, d.B());
  run(state, N, [&] { agmpi::fft_multiply(engine, N, d.A(), d.B()); });
}

// The three arrays of one pass, holding zeros, which the pass keeps: the time of its
// multiplications and additions does not depend on the values but for subnormal ones,
// which zeros never produce, and no value grows from one call to the next. The blocks
// are written before the zeros go in, so that every page is the array's own and none
// is the zero page the system maps for memory not yet written.
struct PassArrays {
  int32_t N;
  std::vector<double> a, b, s;
  explicit PassArrays(int32_t length)
      : N(length),
        a(static_cast<size_t>(agmpi::fft_array_bytes(N)) / sizeof(double), 1.0),
        b(a.size(), 1.0),
        s(a.size(), 1.0) {
    for (std::vector<double>* v : {&a, &b, &s}) {
      benchmark::DoNotOptimize(v->data());
      benchmark::ClobberMemory();
      std::fill(v->begin(), v->end(), 0.0);
      agmpi::fft_array_make(v->data());
    }
  }
  // The processor time of `times` passes of kind, in seconds: the time the thread runs,
  // so that the moments another process has the core do not count.
  double seconds(agmpi::MulPass kind, int32_t times) {
    const double t0 = thread_seconds();
    for (int32_t i = 0; i < times; ++i) {
      agmpi::fftmul_pass(engine, N, kind, agmpi::fft_array_view(a.data()),
                         agmpi::fft_array_view(b.data()), agmpi::fft_array_view(s.data()));
      benchmark::ClobberMemory();
    }
    return thread_seconds() - t0;
  }
  static double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
};

void BM_fftmul_pass(benchmark::State& state) {
  const auto kind = static_cast<agmpi::MulPass>(state.range(0));
  const int32_t m = static_cast<int32_t>(state.range(1));
  const int32_t lg = static_cast<int32_t>(state.range(2));
  int32_t up = 0;  // 2^up >= m, the least
  while ((1 << up) < m) ++up;
  PassArrays at_m(m << (lg + 1)), twin(2 << lg), above(2 << (lg + up));
  for (PassArrays* p : {&at_m, &twin, &above}) p->seconds(kind, 1);
  double at_m_s = 0.0, twin_s = 0.0, above_s = 0.0;
  for (auto _ : state) {
    const double once = at_m.seconds(kind, 1);
    state.SetIterationTime(once);
    at_m_s += once;
    twin_s += twin.seconds(kind, m);
    above_s += above.seconds(kind, 1);
  }
  const double per_iteration = 1e9 / static_cast<double>(state.iterations());
  const double bins = static_cast<double>(int64_t{m} << lg);
  const double above_bins = static_cast<double>(int64_t{1} << (lg + up));
  state.counters["ns_per_bin"] = at_m_s * per_iteration / bins;
  state.counters["twin_ns_per_bin"] = twin_s * per_iteration / bins;
  state.counters["x_twin"] = at_m_s / twin_s;
  state.counters["x_above"] = at_m_s / bins / (above_s / above_bins);
}

void pass_args(benchmark::internal::Benchmark* b) {
  for (int64_t kind = 0; kind < 3; ++kind) {
    for (int64_t lg = 14; lg <= 22; ++lg) {
      for (int64_t m : {1, 3, 5, 7}) b->Args({kind, m, lg});
    }
  }
}

void BM_fftmul_workers_square(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(1));
  const int32_t N = static_cast<int32_t>(state.range(0)), n = N + 2;
  Operand x(n, 1), out(n, 2);
  Arrays d(N);
  run(state, N,
      [&] { agmpi::apn_square(agmpi::MulEngine(p.engine), n, kRadix, x.num, out.num, N, d.A()); });
}

void BM_fftmul_workers_to_fft(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(1));
  const int32_t N = static_cast<int32_t>(state.range(0)), n = N + 2;
  Operand x(n, 1);
  Arrays d(N);
  run(state, N, [&] { agmpi::apn_to_fft(p.engine, n, kRadix, N, 0, x.num, d.A()); });
}

void BM_fftmul_workers_to_apn(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(1));
  const int32_t N = static_cast<int32_t>(state.range(0)), n = N + 2;
  Operand x(n, 1), out(n, 2);
  Arrays d(N);
  agmpi::apn_to_fft(p.engine, n, kRadix, N, 0, x.num, d.A());
  agmpi::fft_square(p.engine, N, d.A());
  const agmpi::FftHeader h = *d.A().header;
  const double c0 = d.A().data[0];
  run(state, N, [&] {
    *d.A().header = h;
    d.A().data[0] = c0;
    agmpi::fft_to_apn(agmpi::MulEngine(p.engine), n, kRadix, N, d.A(), out.num);
  });
}

void BM_fftmul_workers_kernel_square(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(1));
  const int32_t N = static_cast<int32_t>(state.range(0)), n = N + 2;
  Operand x(n, 1);
  Arrays d(N);
  agmpi::apn_to_fft(p.engine, n, kRadix, N, 0, x.num, d.A());
  run(state, N, [&] { agmpi::fft_square(p.engine, N, d.A()); });
}

// The two transforms of fft_square alone: the fused pass is kernel_square less this.
void BM_fftmul_workers_transforms(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(1));
  const int32_t N = static_cast<int32_t>(state.range(0)), n = N + 2;
  Operand x(n, 1);
  Arrays d(N);
  agmpi::apn_to_fft(p.engine, n, kRadix, N, 0, x.num, d.A());
  run(state, N, [&] {
    agmpi::fft_forward_blocked(p.engine, N, d.A().data);
    agmpi::fft_backward_blocked(p.engine, N, d.A().data);
  });
}

// Bytes a square moves at length N, by the model above.
double square_model_bytes(int64_t N) {
  int64_t m = N;
  while (m % 2 == 0) m /= 2;
  int64_t passes = m > 1 ? 1 : 0;
  if (N > 2 * agmpi::kGroup) {
    for (int64_t block = N / m; block > agmpi::kGroup; block /= 4) ++passes;
    passes += 2;  // the level that starts each group, the bit reversal
  } else {
    for (int64_t block = N / m; block > agmpi::kLeaf; block /= 4) ++passes;
    passes += 2;  // the finishing pass, the bit reversal
  }
  const double S = 8.0 * static_cast<double>(N), p = static_cast<double>(passes);
  return S * (0.625 + (2.0 * p - 0.5) + 2.0 * p + 2.0 + 2.25);
}

void BM_fftmul_traffic(benchmark::State& state) {
  const agmpi::test::PooledEngine p(engine, state.range(2));
  const int32_t N = static_cast<int32_t>(state.range(1) << state.range(0)), n = N + 2;
  Operand x(n, 1), out(n, 2);
  Arrays d(N);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    agmpi::apn_square(agmpi::MulEngine(p.engine), n, kRadix, x.num, out.num, N, d.A());
    benchmark::ClobberMemory();
  }
  const double op_s = agmpi_bench::seconds_since(t0) / static_cast<double>(state.iterations());
  state.counters["model_GBps"] = square_model_bytes(N) / op_s * 1e-9;
}

void traffic_args(benchmark::internal::Benchmark* b) {
  const int64_t all = std::max<int64_t>(1, std::thread::hardware_concurrency());
  for (int64_t lg = 14; lg <= 24; lg += 2) {
    for (int64_t workers : {int64_t{1}, all}) b->Args({lg, 1, workers});
  }
  for (int64_t workers : {int64_t{1}, all}) b->Args({22, 5, workers});
}

// The Newton steps' short lengths, where the sharing starts, and two long ones.
void workers_args(benchmark::internal::Benchmark* b) {
  for (int64_t N :
       {int64_t{1} << 11, int64_t{1} << 12, int64_t{3} << 11, int64_t{1} << 13, int64_t{1} << 14,
        int64_t{1} << 15, int64_t{1} << 16, int64_t{1} << 20, int64_t{5} << 18}) {
    for (int64_t workers : {1, 8, 15}) b->Args({N, workers});
  }
}

BENCHMARK(BM_fftmul_workers_square)->Apply(workers_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_workers_to_fft)->Apply(workers_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_workers_to_apn)->Apply(workers_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_workers_kernel_square)->Apply(workers_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_workers_transforms)->Apply(workers_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_pass)
    ->Apply(pass_args)
    ->ArgNames({"op", "m", "lg"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_traffic)
    ->Apply(traffic_args)
    ->ArgNames({"lg", "m", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BM_fftmul_square)->DenseRange(10, 22, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_multiply)->DenseRange(10, 22, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_to_fft)->DenseRange(10, 22, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_to_apn)->DenseRange(10, 22, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_to_apn_portable)->DenseRange(10, 22, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_kernel_square)->DenseRange(10, 22, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftmul_kernel_multiply)->DenseRange(10, 22, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
