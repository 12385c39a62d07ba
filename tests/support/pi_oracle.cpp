/*
 * Loads reference digits of pi from the test data folder and measures how far a computed text lies
 * from a reference one. The full text is checked when first loaded and then shared, while the
 * digest list is parsed anew on each call.
 */
#include "support/pi_oracle.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_folder.h"

namespace agmpi_test {

const std::string& pi_decimals() {
  static const std::string decimals = [] {
    std::string text = read_file(std::string(AGMPI_TEST_DATA_DIR) + "/pi_decimals_1100000.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() != 1100000 || text.find_first_not_of("0123456789") != std::string::npos) {
      throw std::runtime_error("tests/data/pi_decimals_1100000.txt is not 1100000 decimals");
    }
    return text;
  }();
  return decimals;
}

std::vector<PiDigest> pi_digests() {
  std::ifstream in(std::string(AGMPI_TEST_DATA_DIR) + "/pi_digests.txt");
  std::vector<PiDigest> digests;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PiDigest d;
    fields >> d.decimals >> d.sha256 >> d.tail;
    // Lines with a missing field or a wrong-length hash or tail are skipped.
    if (fields && d.sha256.size() == 64 && d.tail.size() == 64) digests.push_back(d);
  }
  return digests;
}

TextDifference text_difference(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return {0, false};
  size_t i = 0;
  while (i < got.size() && got[i] == want[i]) ++i;
  // Eighteen digits stay below 10^18, which int64_t holds. For 3129 against 3131 the texts part at
  // i = 2, so g = 29, w = 31 and units = -2.
  if (got.size() - i > 18) return {0, false};
  int64_t g = 0;
  int64_t w = 0;
  for (; i < got.size(); ++i) {
    g = g * 10 + (got[i] - '0');
    w = w * 10 + (want[i] - '0');
  }
  return {g - w, true};
}

}  // namespace agmpi_test
