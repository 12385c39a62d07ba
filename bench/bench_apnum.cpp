// Speed of the word loops of the number layer: sums, differences and halvings.
//
// Every benchmark takes two arguments, log2 of the length (the working length is
// n = 2^<arg> + 2, the driver's shape) and the radix, and works on random words. The
// counter "ns_word" is the time per word of the working length.
//
//   BM_apnum_add          a + b at equal exponents, no carry out of the first word
//   BM_apnum_add_carry    the same with a certain carry out (the shortcut of apn_mag_add)
//   BM_apnum_add_shifted  a + b with b half the length further down (a carry runs into
//                         words that are only copied)
//   BM_apnum_sub          a - b at equal exponents, a > b
//   BM_apnum_sub_cancel   a - b where b agrees with a in its first half (the residual of a
//                         square root step): the comparison, the difference and the move
//                         over the leading zero words
//   BM_apnum_halve        a / 2 with a first word other than 1
//   BM_apnum_halve_one    a / 2 with a first word of 1 (the result moves up one word)
//   BM_apnum_mul_small    a x 3
//   BM_apnum_div_small    a / 3
//   BM_apnum_add_shared, BM_apnum_halve_shared
//                         BM_apnum_add and BM_apnum_halve in the fastest build with the
//                         words shared among a pool of workers, as
//                         BM_<name>/<log2 length>/<radix>/<workers>
//
// Each runs in the fastest build this processor has ("best") and in the portable build
// ("portable"), as BM_<name>/<build>/<log2 length>/<radix>. Results go to a third
// number, so the operands stay the same from one call to the next. Run with
// --benchmark_filter=apnum; the "_best" line of each case is the one to read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "apnum/apnum.h"
#include "tests/support/pooled_engine.h"

namespace {

using agmpi::ApNumber;

struct Operand {
  std::vector<int16_t> words;
  ApNumber num;
  Operand(int32_t n, int32_t radix, uint64_t seed) : words(static_cast<size_t>(n)) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int32_t> w(0, radix - 1);
    for (auto& x : words) x = static_cast<int16_t>(w(rng));
    words[0] = static_cast<int16_t>(1 + w(rng) % (radix - 1));
    num = ApNumber{1, 0, words.data()};
  }
};

int32_t length_of(const benchmark::State& state) {
  return (int32_t{1} << state.range(0)) + 2;
}

int32_t radix_of(const benchmark::State& state) {
  return static_cast<int32_t>(state.range(1));
}

template <class F>
void run(benchmark::State& state, int32_t n, F&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> ns = std::chrono::steady_clock::now() - t0;
  state.counters["ns_word"] =
      ns.count() / static_cast<double>(state.iterations()) / static_cast<double>(n);
}

// Sets the first words of a and b so that their sum does or does not carry out.
void lead_words(int32_t radix, bool carry, Operand& a, Operand& b) {
  a.words[0] = static_cast<int16_t>(carry ? radix - 2 : 1);
  b.words[0] = static_cast<int16_t>(carry ? radix - 3 : 1);
}

void BM_apnum_add(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  lead_words(radix, false, a, b);
  run(state, n, [&] { agmpi::apn_add(engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_add_carry(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  lead_words(radix, true, a, b);
  run(state, n, [&] { agmpi::apn_add(engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_add_shifted(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  b.num.exponent = -n / 2;
  run(state, n, [&] { agmpi::apn_add(engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_sub(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  a.words[0] = static_cast<int16_t>(radix - 1);
  b.words[0] = 1;
  run(state, n, [&] { agmpi::apn_sub(engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_sub_cancel(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  for (int32_t i = 0; i < n / 2; ++i) b.words[i] = a.words[i];
  run(state, n, [&] { agmpi::apn_sub(engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_halve(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), r(n, radix, 3);
  a.words[0] = static_cast<int16_t>(radix - 1);
  run(state, n, [&] { agmpi::apn_halve(engine, n, radix, a.num, r.num); });
}

void BM_apnum_halve_one(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), r(n, radix, 3);
  a.words[0] = 1;
  run(state, n, [&] { agmpi::apn_halve(engine, n, radix, a.num, r.num); });
}

void BM_apnum_mul_small(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), r(n, radix, 3);
  run(state, n, [&] { agmpi::apn_mul_small(engine, n, radix, a.num, 3, r.num); });
}

void BM_apnum_div_small(benchmark::State& state, agmpi::Engine engine) {
  const int32_t n = length_of(state), radix = radix_of(state);
  Operand a(n, radix, 1), r(n, radix, 3);
  run(state, n, [&] { agmpi::apn_div_small(engine, n, radix, a.num, 3, r.num); });
}

void BM_apnum_add_shared(benchmark::State& state) {
  const int32_t n = length_of(state), radix = radix_of(state);
  const agmpi::test::PooledEngine shared(agmpi::run_best_engine(), state.range(2));
  if (shared.pool == nullptr) {
    state.SkipWithError(shared.error);
    return;
  }
  Operand a(n, radix, 1), b(n, radix, 2), r(n, radix, 3);
  lead_words(radix, false, a, b);
  run(state, n, [&] { agmpi::apn_add(shared.engine, n, radix, a.num, b.num, r.num); });
}

void BM_apnum_halve_shared(benchmark::State& state) {
  const int32_t n = length_of(state), radix = radix_of(state);
  const agmpi::test::PooledEngine shared(agmpi::run_best_engine(), state.range(2));
  if (shared.pool == nullptr) {
    state.SkipWithError(shared.error);
    return;
  }
  Operand a(n, radix, 1), r(n, radix, 3);
  a.words[0] = static_cast<int16_t>(radix - 1);
  run(state, n, [&] { agmpi::apn_halve(shared.engine, n, radix, a.num, r.num); });
}

double smallest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// The machine is shared: each case reports the best of a few short runs.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10, 14, 18, 22}, {10000, 10}})
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.05)
      ->Repetitions(5)
      ->ComputeStatistics("best", smallest)
      ->ReportAggregatesOnly(true);
}

// The shared loops at the sizes where sharing starts and at the driver's large sizes.
void shared_sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{12, 13, 14, 15, 16, 17, 18, 20, 22}, {10000}, {1, 2, 4, 8, 15}})
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.05)
      ->Repetitions(5)
      ->ComputeStatistics("best", smallest)
      ->ReportAggregatesOnly(true);
}

const agmpi::Engine best = agmpi::run_best_engine();
const agmpi::Engine portable{agmpi::Isa::portable};

BENCHMARK_CAPTURE(BM_apnum_add, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_add, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_add_carry, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_add_carry, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_add_shifted, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_add_shifted, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_sub, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_sub, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_sub_cancel, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_sub_cancel, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_halve, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_halve, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_halve_one, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_halve_one, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_mul_small, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_mul_small, portable, portable)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_div_small, best, best)->Apply(sizes);
BENCHMARK_CAPTURE(BM_apnum_div_small, portable, portable)->Apply(sizes);
BENCHMARK(BM_apnum_add_shared)->Apply(shared_sizes);
BENCHMARK(BM_apnum_halve_shared)->Apply(shared_sizes);

}  // namespace
