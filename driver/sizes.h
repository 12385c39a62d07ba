// The sizes derived from the digit count, the nine buffers of a run and the clock.
#pragma once

#include <cstdint>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"
#include "run/engine.h"

namespace agmpi {

// ---- Sizes --------------------------------------------------------------------------
//
// A run's length L (its nfft) is one of the transform lengths: a power of two from 2 on,
// or m 2^k with m = 3, 5 or 7 and 2^k >= 8 (the Newton steps halve their size three
// times below L and still need transform lengths). A run of length L computes
// L x digits_per_word decimals; for a count D it takes the smallest length whose
// decimals reach D + G, G the guard decimals, so that the D-th decimal can fail to be
// proven only when the sixteen decimals after it are all 9s or all 0s.

constexpr int32_t kLargestRunLength = 1 << 30;

// Whether L is a run length.
bool run_length_allowed(int64_t L);
// The smallest run length above L, or 0 when there is none up to kLargestRunLength.
int32_t next_run_length(int32_t L);
// The guard decimals for a run computing `computed` decimals: the digits of the error
// bound such a run can have (its final scale stays below the count it computes), plus 16.
int32_t guard_decimals(int64_t computed);
// Whether a run of length L with digits_per_word decimals a word reaches D + G.
bool length_reaches(int32_t L, int32_t digits_per_word, int32_t digits);
// The smallest run length that reaches D + G at digits_per_word; 0 when none does.
int32_t smallest_length_for(int32_t digits, int32_t digits_per_word);
// Decimals computed: nfft x digits_per_word (above 2^31 for the largest lengths).
int64_t result_digits_for(int32_t nfft, int32_t digits_per_word);

// ---- Buffers ------------------------------------------------------------------------

// The nine buffers of a run at n = nfft + 2. Each number is one block holding its
// record followed by its n words; each array is one block of fft_array_bytes(nfft).
struct RunBuffers {
  ApNumber* num_a;
  ApNumber* num_b;
  ApNumber* num_t;
  ApNumber* num_d;
  ApNumber* num_w1;
  ApNumber* num_w2;
  FftArray arr_w1;
  FftArray arr_w2;
  FftArray arr_w3;
};

// Array blocks start on a cache line, and with them the data after the header: no
// vector access of the FFT then straddles two lines.
constexpr int64_t kArrayAlign = 64;

// Bytes of one number block and of all nine buffers for a given nfft (an array block is
// fft_array_bytes(nfft)).
int64_t number_block_bytes(int32_t n);
int64_t run_buffer_bytes(int32_t nfft);
// Allocates the nine buffers in the order of the record: the numbers zeroed, the arrays
// not yet written (clear_arrays does that). On failure frees what it got, leaves every
// pointer null and returns false.
bool allocate_buffers(int32_t nfft, RunBuffers& buffers);
// Zeroes the three arrays, shared among the engine's workers, so that the first touch of
// their pages (three quarters of the run's memory), where the system maps and clears
// each page, is not one thread's work.
void clear_arrays(const Engine& engine, int32_t nfft, RunBuffers& buffers);
// Frees the buffers in the reverse order and nulls the pointers; null ones are skipped.
void release_buffers(RunBuffers& buffers);

// ---- Clock --------------------------------------------------------------------------

// Milliseconds of a monotonic clock.
int64_t clock_ms();
// (end - start) / 1000 seconds.
double seconds_between(int64_t start_ms, int64_t end_ms);

}  // namespace agmpi
