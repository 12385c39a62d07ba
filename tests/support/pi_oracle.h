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

// got - want, two decimal texts of one length, in units of their last decimal; exact
// while they differ in the last 18 decimals only, else `within` is false.
struct TextDifference {
  int64_t units;
  bool within;
};
TextDifference text_difference(const std::string& got, const std::string& want);

}  // namespace agmpi_test
