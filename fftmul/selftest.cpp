// Round-off self-test: the square of the largest digits apn_to_fft can produce, all of
// one sign, measured for its distance from integers by the very chain step that
// fft_to_apn cuts coefficients into words with, so that the step's own roundings are
// part of the measure.
#include <algorithm>
#include <cmath>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "run/check.h"

namespace agmpi {

double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  double* c = D.data;
  const int32_t m = std::min(N / 2 + 1, n);
  std::fill(c + std::max(m, 0), c + N, 0.0);
  for (int32_t p = 2; p < m; ++p) c[p] = static_cast<double>((radix + 1) / 2);
  c[1] = static_cast<double>(radix);
  c[0] = static_cast<double>(radix - 1);
  int64_t sum = 0;
  for (int32_t p = 0; p < N; ++p) sum += static_cast<int64_t>(c[p]);
  fft_array_set_digits(D, N, N, 0.0, static_cast<double>(radix - 1), static_cast<uint64_t>(sum));
  fft_square(engine, N, D);
  return 2.0 * fft_error_measure(engine, radix, N, D);
}

namespace {

// The distance of one coefficient's chain step from the nearest integer.
inline double step_distance(const MulChainScale& k, double c, MulCarry& st) {
  const double w = fftmul_chain_step_fraction(k, c, st);
  const double dev = (w - 0.5) - static_cast<int32_t>(w);
  return dev > 0.0 ? dev : -dev;
}

// Lanes of the measure that run side by side (the chain step is a chain of dependent
// operations; eight of them keep the core busy), and the steps at the top of a lane
// that its own largest distance leaves out: those it took from a guessed state.
constexpr int32_t kMeasureLanes = 8;
constexpr int32_t kGuessedSteps = 64;

// The largest distance over c[hi], c[hi - 1], .. c[lo] from the state st, the state
// after them in st.
double measure_serial(const MulChainScale& k, const double* c, int32_t hi, int32_t lo,
                      MulCarry& st) {
  double max = 0.0;
  for (int32_t p = hi; p >= lo; --p) max = std::max(max, step_distance(k, c[p], st));
  return max;
}

}  // namespace

double fft_error_measure(const Engine& /*engine*/, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fft_array_is(D, FftState::kConvolution, N));
  // c[0 .. N - 1] the coefficients 0 .. N - 1, c[N] the one wrapped onto coefficient 0.
  double* c = D.data;
  const MulChainScale k = fftmul_chain_scale(radix, N);
  c[N] = c[0] - std::fabs(D.header->lead * N * 0.5);
  fft_array_set(D, FftState::kNone, N);
  // Coefficient 0 is exact by construction and is not measured: the chain runs over
  // c[N] down to c[1], each step from the state the one above left.
  const int32_t count = N;
  const int32_t len = count / kMeasureLanes;
  if (len < 4 * kGuessedSteps) {
    MulCarry st{0, 0};
    return measure_serial(k, c, N, 1, st);
  }
  // Lane j takes c[top(j)] down to c[top(j + 1) + 1]; lane 0 starts from the true
  // state, the others from zero carries. A lane's steps past its first kGuessedSteps
  // are counted in its largest distance; they are the true ones once the true state
  // has met the guessed one there, which the pass below checks.
  const auto top = [&](int32_t j) { return N - j * len; };
  MulCarry st[kMeasureLanes] = {};
  double max[kMeasureLanes] = {};
  for (int32_t i = 0; i < len; ++i) {
    for (int32_t j = 0; j < kMeasureLanes; ++j) {
      const double d = step_distance(k, c[top(j) - i], st[j]);
      if (j == 0 || i >= kGuessedSteps) max[j] = std::max(max[j], d);
    }
  }
  // The true chain through the top of each lane, beside the lane's guessed run again,
  // until both states agree (and at least over the steps the lane left out); a lane
  // whose guess never met the truth there is measured again in full.
  double largest = max[0];
  MulCarry truth = st[0];
  const auto measure = [&](int32_t p, MulCarry& at) {
    largest = std::max(largest, step_distance(k, c[p], at));
  };
  for (int32_t j = 1; j < kMeasureLanes; ++j) {
    const int32_t i =
        fftmul_chain_rerun(k, c, top(j), top(j + 1) + 1, kGuessedSteps, truth, measure);
    if (i > kGuessedSteps) {
      // The guess met the truth late: the lane's own largest distance holds steps
      // from a wrong state. The true chain goes on over the rest of the lane.
      largest = std::max(largest, measure_serial(k, c, top(j) - i, top(j + 1) + 1, truth));
    } else {
      largest = std::max(largest, max[j]);
      truth = st[j];
    }
  }
  // Elements below the last lane, where count is not a multiple of the lanes.
  return std::max(largest, measure_serial(k, c, top(kMeasureLanes), 1, truth));
}

}  // namespace agmpi
