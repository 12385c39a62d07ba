// The computation of pi by the AGM over the nine buffers of a run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/sizes.h"
#include "run/engine.h"

namespace agmpi {

enum class PiStatus {
  kOk,
  kNotConverged,        // a Newton schedule stalled, or the AGM did not settle
  kNegativeRoot,        // a square root of a negative number was asked for
  kZeroDenominator,     // the final quotient's denominator came out zero
  kTextBufferTooSmall,  // arr_w1 cannot hold the result text
  kUnproven,            // the error bound does not clear the decimals asked for
  kProductCheckFailed   // a product failed its check (engine.watch says which and how)
};

// Computes pi at n = nfft + 2 words in the given radix and leaves its mantissa text
// (count n - 1: the 3 and nfft words of decimals) in the storage of buffers.arr_w1, and
// the scale P of the last iteration, which bounds the error of the text's last words,
// in final_scale. The set-up stretch, which began at setup_start_ms, every iteration
// and the final phase are added to total_time. Prints "AGM iteration" and the progress
// lines on out. Where engine.watch is set, the run stops after the stretch in which a
// product fails its check.
PiStatus compute_pi(const MulEngine& engine, int32_t nfft, int32_t radix, int32_t digits_per_word,
                    const RunBuffers& buffers, int64_t setup_start_ms, double& total_time,
                    int32_t& final_scale, FILE* out);
// The text compute_pi leaves in arr_w1.
inline char* result_text(const RunBuffers& buffers) {
  return reinterpret_cast<char*>(buffers.arr_w1.data);
}
// What the failure is, for the message on stderr.
const char* pi_status_message(PiStatus status);

}  // namespace agmpi
