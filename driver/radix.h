// The radix choice by the round-off self-test, and the length and radix of a run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fftmul/fftmul.h"
#include "run/engine.h"

namespace agmpi {

struct RadixChoice {
  int32_t radix;
  int32_t digits_per_word;
  double error_margin;
};

// The rule: from the self-test's round-off at radix 10, the margin
// e + 25 (nfft + 2) 2^-52, raised a hundredfold per tenfold radix while the raised
// margin stays below 0.4, up to radix 10000.
RadixChoice radix_for_error(int32_t nfft, double self_test_error);
// Runs the round-off self-test at length nfft in arr (left spent) and applies the rule.
RadixChoice radix_at_length(const Engine& engine, int32_t nfft, FftArray arr);
// The sizing report and the "calculating" line.
void print_sizing_report(int32_t nfft, const RadixChoice& choice, FILE* out);

// The length and radix of a run for a count of decimals.
constexpr int32_t kGlanceLength = 1 << 16;

struct SizeChoice {
  int32_t nfft;
  RadixChoice radix;
};

// The length of the probe array that choose_size needs for a count: the run length at
// which two decimals a word would reach the count. Every length choose_size tries lies
// at or below it, and its one array is smaller than the nine buffers of any of them.
int32_t probe_length_for(int32_t digits);
// The size rule: the self-test at the run lengths from the smallest that reaches the
// count at four decimals a word, in increasing order, up to probe_length; the first
// whose radix reaches the count, with more decimals than `beyond` (0, or what a run
// that could not prove the count computed), is the run's. probe holds arrays up to
// probe_length. A count that needs more than kGlanceLength x 16 words first tests a
// sixteenth of that length and starts where its radix could reach the count. When no
// length reaches it, the largest one tried (or, with none tried, the first that could
// reach it), which cannot prove the count.
SizeChoice choose_size(const Engine& engine, int32_t digits, int64_t beyond, int32_t probe_length,
                       FftArray probe);

}  // namespace agmpi
