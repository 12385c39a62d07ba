// Wall-clock timing shared by the benchmarks that report one operation as a multiple
// of another: both are timed in the same process, each as the best of a few batches,
// so that a busy moment of the machine does not land in one figure and not the other.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace agmpi_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of `batches` batches of about `batch_seconds` each, in seconds per call of f.
template <class F>
double best_seconds(F&& f, int batches = 5, double batch_seconds = 0.01) {
  f();
  auto t0 = Clock::now();
  f();
  const double once = std::max(seconds_since(t0), 1e-9);
  const int64_t reps = std::max<int64_t>(1, static_cast<int64_t>(batch_seconds / once));
  double best = 1e30;
  for (int batch = 0; batch < batches; ++batch) {
    t0 = Clock::now();
    for (int64_t i = 0; i < reps; ++i) f();
    best = std::min(best, seconds_since(t0) / static_cast<double>(reps));
  }
  return best;
}

}  // namespace agmpi_bench
