// The order in which both builds of the stages visit the indices of a block, and the
// constants of their twiddle generation.
#pragma once

#include <cstdint>

namespace agmpi::fft_detail {

constexpr double kHalfPi = 1.5707963267948966;
constexpr int32_t kRun = 64;  // indices between two library calls

// Visits the indices of a stage of Q values per quarter: 0; then passes over j, j+1 and
// their mirrors Q-j, Q-j-1, in runs of 64 reseeded from the library; then Q/2 - 1, Q/2
// and Q/2 + 1. Each pass advances the sequences twice: to j+1 before it, to j+2 after.
template <class Stage>
[[gnu::always_inline]] inline void visit(int32_t Q, Stage& stage) {
  const int32_t half = Q / 2;
  stage.at_zero();
  for (int32_t run = 1; run <= half - 2; run += kRun) {
    if (run > 1) stage.reseed(run - 1);
    const int32_t last = run + kRun - 1 < half - 2 ? run + kRun - 1 : half - 2;
    for (int32_t j = run; j + 1 <= last; j += 2) {
      stage.advance();
      stage.at_pair(j);
      stage.advance();
    }
  }
  stage.at_tail();
}

template <class Stage>
[[gnu::always_inline]] inline void run_with_length(int32_t n, double* block) {
  Stage stage(n, block);
  visit(n / 8, stage);
}

// Runs the stage of n doubles. Up to 1024 doubles a stage is a single run of the
// recurrence, and these stages are by far the most frequent (every block ends in
// them); with the length a constant the compiler evaluates their seeds, sine and
// cosine included, once when it builds them, instead of a library call at every block.
// The stages of 2048 and 4096 doubles (two and four runs) are taken the same way: at the
// shortest transforms the library calls are a few percent of the time.
template <class Stage>
void run_stage(int32_t n, double* block) {
  switch (n) {
    case 64:
      return run_with_length<Stage>(64, block);
    case 128:
      return run_with_length<Stage>(128, block);
    case 256:
      return run_with_length<Stage>(256, block);
    case 512:
      return run_with_length<Stage>(512, block);
    case 1024:
      return run_with_length<Stage>(1024, block);
    case 2048:
      return run_with_length<Stage>(2048, block);
    case 4096:
      return run_with_length<Stage>(4096, block);
    default:
      return run_with_length<Stage>(n, block);
  }
}

}  // namespace agmpi::fft_detail
