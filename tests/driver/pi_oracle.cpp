/*
 * Loads the reference digits of pi and measures how far a result strays from them and how far it
 * may. Malformed full decimals throw, while malformed digest lines are skipped.
 */
#include "pi_oracle.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "program_runner.h"

namespace agmpi_test {

const std::string& pi_decimals() {
  // Read once, on the first call; a throw leaves it unset, so the next call reads again.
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
  // A file that cannot be opened yields an empty list, not an error.
  std::ifstream in(std::string(AGMPI_TEST_DATA_DIR) + "/pi_digests.txt");
  std::vector<PiDigest> digests;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PiDigest d;
    fields >> d.decimals >> d.sha256 >> d.tail;
    if (fields && d.sha256.size() == 64 && d.tail.size() == 64) digests.push_back(d);
  }
  return digests;
}

int64_t wrong_trailing_decimals(const std::string& got, const std::string& want) {
  const size_t common = got.size() < want.size() ? got.size() : want.size();
  size_t i = 0;
  while (i < common && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return 0;
  // Missing or surplus digits count as wrong: 14159 against 141 gives 2.
  return static_cast<int64_t>((got.size() > want.size() ? got.size() : want.size()) - i);
}

int64_t allowed_wrong_decimals(int32_t digits_per_word, int32_t agm_iterations) {
  int64_t radix = 1;
  for (int32_t i = 0; i < digits_per_word; ++i) radix *= 10;
  int64_t words = 1;
  // With 4 digits and 20 iterations s goes 4194304, 419, so 2 words or 8 decimals. Zero
  // digits_per_word would loop forever, as radix 1 never shrinks s.
  for (int64_t s = int64_t{4} << agm_iterations; s >= radix; s /= radix) ++words;
  return words * digits_per_word;
}

}  // namespace agmpi_test
