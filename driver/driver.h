// The program driver: the digit count and the sizes derived from it, the nine
// buffers of a run, the radix choice, the AGM computation of pi, the result file and
// the run itself. main() only hands its arguments and the console to run_program.
//
// Everything that grows with the run is allocated by allocate_buffers, once, before
// the computation; nothing here allocates afterwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"

namespace agmpi {

// Exit statuses of a run.
constexpr int kExitOk = 0;
constexpr int kExitAllocationFailure = 1;
constexpr int kExitCountOutOfRange = 2;
constexpr int kExitFileNotWritten = 3;
constexpr int kExitNotConverged = 4;

// ---- Digit count and sizes ----------------------------------------------------------

// A digit count as typed: its value, or the note that it does not fit a signed
// 32-bit integer (value is then 0).
struct DigitCount {
  int32_t value;
  bool out_of_range;
};

// The command-line conversion: leading white space, an optional sign, decimal digits;
// text that does not begin with a number gives 0, trailing text is ignored.
DigitCount parse_digit_count(const char* text);
// The answer to the prompt, read like a formatted read of one integer, except that an
// empty answer (a line end or the end of input) gives 0 instead of waiting for more.
// Everything after the number, its line end included, is left unread.
DigitCount read_digit_count(FILE* in);

// The number of digit words after the first: 2 while digits / 4 <= 2, else the
// smallest power of two that is at least digits / 4 and at least 4. At most 2^29.
int32_t nfft_for_digits(int32_t digits);
// Decimals computed: nfft x digits_per_word (above 2^31 for nfft = 2^29).
int64_t result_digits_for(int32_t nfft, int32_t digits_per_word);

// ---- Buffers ------------------------------------------------------------------------

// The nine buffers of a run at n = nfft + 2. Each number is one block holding its
// record followed by its n words; each array is n doubles.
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

// An array's transforms start at element 1, so each array block begins kArrayLead
// doubles before a kArrayAlign-byte boundary: the transform region then starts on a
// cache line and no vector access of the FFT straddles two lines.
constexpr int64_t kArrayAlign = 64;
constexpr int64_t kArrayLead = 7;

// Bytes of one number block, of one array block and of all nine buffers for a given nfft.
int64_t number_block_bytes(int32_t n);
int64_t array_block_bytes(int32_t n);
int64_t run_buffer_bytes(int32_t nfft);
// Allocates the nine buffers in the order of the record. On failure frees what it got,
// leaves every pointer null and returns false.
bool allocate_buffers(int32_t nfft, RunBuffers& buffers);
// Frees the buffers in the reverse order and nulls the pointers; null ones are skipped.
void release_buffers(RunBuffers& buffers);

// ---- Clock --------------------------------------------------------------------------

// Milliseconds of a monotonic clock.
int64_t clock_ms();
// (end - start) / 1000 seconds.
double seconds_between(int64_t start_ms, int64_t end_ms);

// ---- Radix choice -------------------------------------------------------------------

struct RadixChoice {
  int32_t radix;
  int32_t digits_per_word;
  double error_margin;
};

// The rule: from the self-test's round-off at radix 10, the margin
// e + 25 (nfft + 2) 2^-52, raised a hundredfold per tenfold radix while the raised
// margin stays below 0.4, up to radix 10000.
RadixChoice radix_for_error(int32_t nfft, double self_test_error);
// Runs the round-off self-test in arr (left spent), applies the rule and prints the
// sizing report and the "calculating" line on out.
RadixChoice choose_radix(const Engine& engine, int32_t nfft, FftArray arr, FILE* out);

// ---- The computation ----------------------------------------------------------------

enum class PiStatus {
  kOk,
  kNotConverged,        // a Newton schedule stalled, or the AGM did not settle
  kNegativeRoot,        // a square root of a negative number was asked for
  kZeroDenominator,     // the final quotient's denominator came out zero
  kTextBufferTooSmall,  // arr_w1 cannot hold the result text
  kUnproven             // the error bound proves too few of the result's decimals
};

// Computes pi at n = nfft + 2 words in the given radix and leaves its mantissa text
// (count n - 1: the 3 and nfft words of decimals) in the storage of buffers.arr_w1, and
// the scale P of the last iteration, which bounds the error of the text's last words,
// in final_scale. The set-up stretch, which began at setup_start_ms, every iteration
// and the final phase are added to total_time. Prints "AGM iteration" and the progress
// lines on out.
PiStatus compute_pi(const Engine& engine, int32_t nfft, int32_t radix, int32_t digits_per_word,
                    const RunBuffers& buffers, int64_t setup_start_ms, double& total_time,
                    int32_t& final_scale, FILE* out);
// The text compute_pi leaves in arr_w1.
inline char* result_text(const RunBuffers& buffers) {
  return reinterpret_cast<char*>(buffers.arr_w1.el);
}
// What the failure is, for the message on stderr.
const char* pi_status_message(PiStatus status);

// ---- Proven decimals ----------------------------------------------------------------

// The bound on the error of compute_pi's text, in units of its last word, for the final
// scale P: 2 P + 16.
int64_t result_error_bound(int32_t final_scale);
// How many of the first `words` decimal words (digits_per_word decimals each, from
// `decimals` on) the error bound proves: the words before the shortest tail whose value
// v, in units of the last word, lies at least error_bound from both ends of its range
// (error_bound <= v <= radix^w - 1 - error_bound), so that no error within the bound can
// carry into the words kept. The tail holds at least one word and at most 18 decimals,
// and at least one word is kept; 0 when no such tail settles it.
int32_t trusted_words(const char* decimals, int32_t words, int32_t digits_per_word,
                      int64_t error_bound);
// Cuts the mantissa text "d.ddd...e<exp>" after its first `count` decimals, in place,
// moving the exponent part up behind them.
void cut_decimals(char* text, int64_t count);
// Cuts compute_pi's text to the decimals the error bound proves and returns their
// count, or 0 (text untouched) when it proves none.
int64_t keep_proven_decimals(int32_t nfft, int32_t digits_per_word, int32_t final_scale,
                             char* text);

// ---- Result file --------------------------------------------------------------------

// Lays out a mantissa text "d.ddd...e<exp>": the first digit and the point on a line of
// their own and a blank line, then the decimals in groups of ten, five groups to a
// line, a blank line after every twenty lines, and last the exponent line. put(c)
// receives every character; '\n' is a line end. A group's separator is written only
// when another decimal follows, so that the last line ends in its last decimal
// whatever the count.
template <class Put>
void lay_out_result_text(const char* text, Put&& put) {
  int32_t in_group = 0;
  int32_t in_line = 0;
  int32_t in_block = 0;
  const char* p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    const char c = *p;
    if (c < '0' || c > '9') {
      put(c);
      put('\n');
      put('\n');
      in_group = in_line = in_block = 0;
      continue;
    }
    if (in_group == 10) {
      in_group = 0;
      if (++in_line < 5) {
        put(' ');
      } else {
        put('\n');
        in_line = 0;
        if (++in_block == 20) {
          put('\n');
          in_block = 0;
        }
      }
    }
    put(c);
    ++in_group;
  }
  put('\n');
  for (; *p != '\0'; ++p) put(*p);
  put('\n');
}

// "pi<decimals>.txt", named after the decimals the file holds.
void result_file_name(int64_t decimals, char* name, int32_t size);
// Writes the laid-out text to "pi<decimals>.txt" in the current folder, through a
// temporary file in the same folder renamed over it once complete, so that a failed
// write never leaves a partial file nor harms an existing one. Prints "writing ..." on
// out; on failure prints what failed and why on err and returns false.
bool write_result_file(int64_t decimals, const char* text, FILE* out, FILE* err);

// ---- The run ------------------------------------------------------------------------

// The whole program on the given console; returns the exit status.
int run_program(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err);

}  // namespace agmpi
