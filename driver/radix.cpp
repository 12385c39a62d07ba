// The radix choice. The self-test measures the round-off of the worst square at radix
// 10 and the run's transform length; a tenfold radix makes every digit tenfold and so
// the round-off about a hundredfold, and the radix is raised only while that stays
// well below the half unit at which rounding to the nearest integer would go wrong.
#include "driver/radix.h"

#include <cinttypes>
#include <cmath>

#include "driver/sizes.h"
#include "run/check.h"

namespace agmpi {

RadixChoice radix_for_error(int32_t nfft, double self_test_error) {
  AGMPI_CHECK(fftmul_length_supported(nfft));
  // 25 (nfft + 2) is below 2^36 for every int32_t nfft, so the double holds it exactly,
  // and its product with the power of two 2^-52 as well.
  const double words = static_cast<double>(25 * (static_cast<int64_t>(nfft) + 2));
  RadixChoice choice{10, 1, self_test_error + words * std::ldexp(1.0, -52)};
  // A NaN margin fails the test and keeps radix 10. 1638 is 2^14 / 10, rounded down:
  // the largest radix whose tenfold R keeps the word loops' sum of two words and a
  // carry, 2 (R - 1) + 1, within an int16_t, so the rule stops at 10000, the largest
  // power of ten apn_radix_supported takes, whatever the margin.
  while (100.0 * choice.error_margin < 0.4 && choice.radix <= 1638) {
    choice.error_margin *= 100.0;
    choice.radix *= 10;
    choice.digits_per_word += 1;
  }
  return choice;
}

RadixChoice radix_at_length(const Engine& engine, int32_t nfft, FftArray arr) {
  return radix_for_error(nfft, fft_error_test(engine, nfft + 2, 10, nfft, arr));
}

void print_sizing_report(int32_t nfft, const RadixChoice& choice, FILE* out) {
  std::fprintf(out, "nfft= %d\nradix= %d\nerror_margin= %g\n", static_cast<int>(nfft),
               static_cast<int>(choice.radix), choice.error_margin);
  std::fprintf(out, "calculating %" PRId64 " digits of PI...\n",
               result_digits_for(nfft, choice.digits_per_word));
}

SizeChoice choose_size(const Engine& engine, int32_t digits, int64_t beyond, int32_t probe_length,
                       FftArray probe) {
  // The radix falls as the length grows, so no length below the one that reaches the
  // count at four decimals a word can reach it at fewer.
  int32_t from = smallest_length_for(digits, 4);
  while (from != 0 && result_digits_for(from, 4) <= beyond) from = next_run_length(from);
  // A long run first tests a sixteenth of its length, at a sixteenth of the cost: fewer
  // decimals a word there mean no more at any longer length, and the lengths that could
  // reach the count only with more are passed over without tests of their own.
  int32_t glance = 0;
  for (int32_t L = 2; L != 0 && L <= from / 16; L = next_run_length(L)) glance = L;
  if (glance >= kGlanceLength) {
    const int32_t most = radix_at_length(engine, glance, probe).digits_per_word;
    const int32_t at_most = smallest_length_for(digits, most);
    if (at_most == 0 || at_most > from) from = at_most;
  }
  SizeChoice choice{from, RadixChoice{10, 1, 0.0}};
  for (int32_t L = from; L != 0 && L <= probe_length; L = next_run_length(L)) {
    if (result_digits_for(L, 4) <= beyond) continue;
    choice = {L, radix_at_length(engine, L, probe)};
    if (length_reaches(L, choice.radix.digits_per_word, digits) &&
        result_digits_for(L, choice.radix.digits_per_word) > beyond) {
      break;
    }
  }
  return choice;
}

}  // namespace agmpi
