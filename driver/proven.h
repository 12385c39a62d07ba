// The decimals of the computed text that the error bound proves.
#pragma once

#include <cstdint>

namespace agmpi {

// The bound on the error of compute_pi's text, in units of its last word, for the final
// scale P: 2 P + 16.
int64_t result_error_bound(int32_t final_scale);
// Whether a computed decimal text proves its first `digits` decimals: the value of the
// decimals after them, in units of the last one, lies at least error_bound away from
// both ends of its range, so that no error within the bound can carry into the decimals
// kept. decimals holds `computed` digits; error_bound is below 10^18.
bool decimals_proven(const char* decimals, int64_t computed, int64_t digits, int64_t error_bound);
// Cuts the mantissa text "d.ddd...e<exp>" after its first `count` decimals, in place,
// moving the exponent part up behind them.
void cut_decimals(char* text, int64_t count);
// Cuts compute_pi's text (nfft words of digits_per_word decimals) to its first `digits`
// decimals when the error bound of final_scale proves them; false (text untouched) when
// it does not.
bool keep_proven_decimals(int32_t nfft, int32_t digits_per_word, int32_t final_scale,
                          int32_t digits, char* text);

}  // namespace agmpi
