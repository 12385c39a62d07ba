// The decimals the run may write: only those that the error bound proves.
//
// The last words of the computed pi carry an error that grows with the final scale P.
// Each iteration forms the difference term by cancellation between numbers of size
// P a^2, so it carries about P times the last-word error of the square root before it,
// and num_t takes it unscaled; over the run this comes to about 0.4 P units of the last
// word at worst (up to 0.18 P measured), plus a few units of rounding. The bound 2 P + 16
// lies well above that. A tail of w words is withheld, and the words before it are right
// only if no error within the bound can carry into them: the tail's computed value must
// lie at least the bound away from 0 and from radix^w. Near such a carry the tail grows
// by a word and is checked again.
#include <algorithm>
#include <cstring>

#include "driver/driver.h"

namespace agmpi {

namespace {

// The withheld tail's value stays below 10^18, which fits 64 bits; a run whose tail
// is still undecided at that length is refused rather than written.
constexpr int32_t kMostWithheldDecimals = 18;

int64_t word_value(const char* digits, int32_t digits_per_word) {
  int64_t v = 0;
  for (int32_t i = 0; i < digits_per_word; ++i) v = v * 10 + (digits[i] - '0');
  return v;
}

}  // namespace

int64_t result_error_bound(int32_t final_scale) {
  return 2 * static_cast<int64_t>(final_scale) + 16;
}

int32_t trusted_words(const char* decimals, int32_t words, int32_t digits_per_word,
                      int64_t error_bound) {
  int64_t radix = 1;
  for (int32_t i = 0; i < digits_per_word; ++i) radix *= 10;
  const int32_t most = std::min(kMostWithheldDecimals / digits_per_word, words - 1);
  int64_t span = 1;  // radix^w
  int64_t value = 0;
  for (int32_t w = 1; w <= most; ++w) {
    const int64_t at = static_cast<int64_t>(words - w) * digits_per_word;
    value += word_value(decimals + at, digits_per_word) * span;
    span *= radix;
    if (value >= error_bound && value <= span - 1 - error_bound) return words - w;
  }
  return 0;
}

void cut_decimals(char* text, int64_t count) {
  char* point = std::strchr(text, '.');
  if (point == nullptr) return;
  char* end = point + 1 + count;
  char* marker = end;
  while (*marker != 'e' && *marker != '\0') ++marker;
  std::memmove(end, marker, std::strlen(marker) + 1);
}

int64_t keep_proven_decimals(int32_t nfft, int32_t digits_per_word, int32_t final_scale,
                             char* text) {
  const char* point = std::strchr(text, '.');
  if (point == nullptr) return 0;
  const int32_t kept =
      trusted_words(point + 1, nfft, digits_per_word, result_error_bound(final_scale));
  if (kept == 0) return 0;
  const int64_t count = static_cast<int64_t>(kept) * digits_per_word;
  cut_decimals(text, count);
  return count;
}

}  // namespace agmpi
