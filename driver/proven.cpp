// The decimals the run may write: only those that the error bound proves.
//
// The last words of the computed pi carry an error that grows with the final scale P.
// Each iteration forms the difference term by cancellation between numbers of size
// P a^2, so it carries about P times the last-word error of the square root before it,
// and num_t takes it unscaled; over the run this comes to about 0.4 P units of the last
// word at worst (up to 0.18 P measured), plus a few units of rounding. The bound 2 P + 16
// lies well above that. The run computes more decimals than asked, and the ones asked
// are right only if no error within the bound can carry into them: the value of the
// decimals after them must lie at least the bound away from 0 and from the top of its
// range. The run is sized so that this fails only after sixteen 9s or 0s in a row.
#include "driver/proven.h"

#include <algorithm>
#include <cstring>

#include "driver/sizes.h"

namespace agmpi {

namespace {

// The last decimals are read as one number of at most this many digits, which stays
// below 10^18 and so fits 64 bits; the error bound is shorter.
constexpr int64_t kLastDecimals = 18;

}  // namespace

int64_t result_error_bound(int32_t final_scale) {
  return 2 * static_cast<int64_t>(final_scale) + 16;
}

bool decimals_proven(const char* decimals, int64_t computed, int64_t digits, int64_t error_bound) {
  if (digits > computed) return false;
  // The tail t = decimals digits + 1 .. computed is split into its lead (all but its
  // last 18) and its last 18 decimals, of value v. With a lead that is not all 0s, t is
  // at least 10^18, above the bound; with a lead that is not all 9s, t is at least 10^18
  // below its top. Otherwise v decides.
  const int64_t last = std::min(kLastDecimals, computed - digits);
  bool lead_all_0 = true, lead_all_9 = true;
  for (int64_t i = digits; i < computed - last && (lead_all_0 || lead_all_9); ++i) {
    lead_all_0 = lead_all_0 && decimals[i] == '0';
    lead_all_9 = lead_all_9 && decimals[i] == '9';
  }
  int64_t v = 0, span = 1;
  for (int64_t i = computed - last; i < computed; ++i) {
    v = v * 10 + (decimals[i] - '0');
    span *= 10;
  }
  const bool above_0 = !lead_all_0 || v >= error_bound;
  const bool below_top = !lead_all_9 || v <= span - 1 - error_bound;
  return above_0 && below_top;
}
void cut_decimals(char* text, int64_t count) {
  char* point = std::strchr(text, '.');
  if (point == nullptr) return;
  char* end = point + 1 + count;
  char* marker = end;
  while (*marker != 'e' && *marker != '\0') ++marker;
  std::memmove(end, marker, std::strlen(marker) + 1);
}

bool keep_proven_decimals(int32_t nfft, int32_t digits_per_word, int32_t final_scale,
                          int32_t digits, char* text) {
  const char* point = std::strchr(text, '.');
  if (point == nullptr) return false;
  const int64_t computed = result_digits_for(nfft, digits_per_word);
  if (!decimals_proven(point + 1, computed, digits, result_error_bound(final_scale))) return false;
  cut_decimals(text, digits);
  return true;
}

}  // namespace agmpi
