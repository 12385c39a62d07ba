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
  const double half = static_cast<double>((radix + 1) / 2);
  // The digits c[0] = R - 1, c[1] = R, c[2 .. m - 1] = (R + 1) / 2 and zeros up to N,
  // written by the workers: the probe is fresh memory, and its first touch, where the
  // system maps each page, is then not one thread's work.
  const int32_t parts = fftmul_parts(engine, N);
  engine_for(engine, parts, [&](int32_t p) {
    const int32_t lo = split_start(N, parts, p), hi = split_start(N, parts, p + 1);
    const auto fill = [&](int32_t a, int32_t b, double v) {
      a = std::max(a, lo);
      b = std::min(b, hi);
      if (a < b) std::fill(c + a, c + b, v);
    };
    fill(0, 1, static_cast<double>(radix - 1));
    fill(1, 2, static_cast<double>(radix));
    fill(2, m, half);
    fill(std::max(m, 2), N, 0.0);
  });
  const int64_t sum =
      int64_t{radix - 1} + radix + int64_t{std::max(m - 2, 0)} * int64_t{(radix + 1) / 2};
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

// The largest distance of the chain from the state st over c[hi], c[hi - 1], .. c[lo],
// but for its first skip steps (at most kGuessedSteps), and the state after them in st.
double measure_from(const MulChainScale& k, const double* c, int32_t hi, int32_t lo, int32_t skip,
                    MulCarry& st) {
  const int32_t count = hi - lo + 1;
  const int32_t len = count / kMeasureLanes;
  if (len < 4 * kGuessedSteps) {
    MulCarry head = st;
    const int32_t skipped = std::min(skip, count);
    for (int32_t p = hi; p > hi - skipped; --p) step_distance(k, c[p], head);
    st = head;
    return measure_serial(k, c, hi - skipped, lo, st);
  }
  // Lane j takes c[top(j)] down to c[top(j + 1) + 1]; lane 0 starts from st, the others
  // from zero carries. A lane's steps past its first kGuessedSteps are counted in its
  // largest distance; they are the true ones once the true state has met the guessed
  // one there, which the pass below checks.
  const auto top = [&](int32_t j) { return hi - j * len; };
  MulCarry lane[kMeasureLanes] = {};
  lane[0] = st;
  double max[kMeasureLanes] = {};
  for (int32_t i = 0; i < len; ++i) {
    for (int32_t j = 0; j < kMeasureLanes; ++j) {
      const double d = step_distance(k, c[top(j) - i], lane[j]);
      if (i >= (j == 0 ? skip : kGuessedSteps)) max[j] = std::max(max[j], d);
    }
  }
  // The true chain through the top of each lane, beside the lane's guessed run again,
  // until both states agree (and at least over the steps the lane left out); a lane
  // whose guess never met the truth there is measured again in full.
  double largest = max[0];
  MulCarry truth = lane[0];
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
      truth = lane[j];
    }
  }
  // Elements below the last lane, where count is not a multiple of the lanes.
  largest = std::max(largest, measure_serial(k, c, top(kMeasureLanes), lo, truth));
  st = truth;
  return largest;
}

}  // namespace

double fft_error_measure(const Engine& engine, int32_t radix, int32_t N, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(fft_array_is(D, FftState::kConvolution, N));
  // c[0 .. N - 1] the coefficients 0 .. N - 1, c[N] the one wrapped onto coefficient 0.
  double* c = D.data;
  const MulChainScale k = fftmul_chain_scale(radix, N);
  c[N] = c[0] - std::fabs(D.header->lead * N * 0.5);
  fft_array_set(D, FftState::kNone, N);
  // Coefficient 0 is exact by construction and is not measured: the chain runs over
  // c[N] down to c[1], each step from the state the one above left. The largest
  // distance is one of the true chain's steps however they are cut, so the workers
  // measure parts of it side by side, each from zero carries but the top one, and the
  // fix below makes every part's steps the true ones, as the lanes of a part do.
  const int32_t parts = std::min(fftmul_parts(engine, N), kSplitMaxParts);
  if (parts == 1) {
    MulCarry st{0, 0};
    return measure_from(k, c, N, 1, 0, st);
  }
  // Part p covers c[top(p)] down to c[top(p + 1) + 1].
  const auto top = [&](int32_t p) { return N - split_start(N, parts, p); };
  MulCarry end[kSplitMaxParts];
  double max[kSplitMaxParts];
  engine_for(engine, parts, [&](int32_t p) {
    end[p] = MulCarry{0, 0};
    max[p] = measure_from(k, c, top(p), top(p + 1) + 1, p == 0 ? 0 : kGuessedSteps, end[p]);
  });
  double largest = max[0];
  MulCarry truth = end[0];
  const auto measure = [&](int32_t p, MulCarry& at) {
    largest = std::max(largest, step_distance(k, c[p], at));
  };
  for (int32_t p = 1; p < parts; ++p) {
    const int32_t hi = top(p), lo = top(p + 1) + 1;
    const int32_t i = fftmul_chain_rerun(k, c, hi, lo, kGuessedSteps, truth, measure);
    // A part the rerun went through has all its steps measured from the truth already.
    if (i > hi - lo) continue;
    if (i > kGuessedSteps) {
      largest = std::max(largest, measure_serial(k, c, hi - i, lo, truth));
    } else {
      largest = std::max(largest, max[p]);
      truth = end[p];
    }
  }
  return largest;
}

}  // namespace agmpi
