// The digits of pi that the driver's tests compare with, made by tools/gen_pi_oracle.sh
// from MPFR: the first 1,100,000 decimals in full, and for longer prefixes a SHA-256
// digest of all but their last 64 decimals and those 64 in full, so that a wrong tail
// can be told from a wrong middle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agmpi_test {

// The first 1,100,000 decimals of pi after the point.
const std::string& pi_decimals();

struct PiDigest {
  int64_t decimals;
  std::string sha256;  // of the first decimals - 64 decimals
  std::string tail;    // the last 64 of them
};
std::vector<PiDigest> pi_digests();

// How many decimals at the end of `got` are wrong: counted from the first wrong one
// when compared with `want` (0 when equal).
int64_t wrong_trailing_decimals(const std::string& got, const std::string& want);

// How many trailing decimals a run may get wrong. The last word of the text carries
// the rounding of every operation, about a unit of it; and the AGM terms are carried
// scaled by scale = 4 x 2^iterations, so once scale passes the radix they gain a word
// in front and lose one at the end, and the difference term subtracted from t carries
// the rounding of those shorter numbers. One word, plus one for every power of the
// radix in scale.
int64_t allowed_wrong_decimals(int32_t digits_per_word, int32_t agm_iterations);

}  // namespace agmpi_test
