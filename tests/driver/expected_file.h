// The result file as a reader sees it, built from the decimals directly: the first
// digit and the point, an empty line, lines of five groups of ten decimals separated by
// one blank, an empty line after every twenty such lines, the last (partial) line, and
// the exponent line. An independent picture of the layout for the tests to compare with.
#pragma once

#include <string>

namespace agmpi_test {

inline std::string expected_result_file(const std::string& first_and_point,
                                        const std::string& decimals,
                                        const std::string& exponent_text) {
  std::string file = first_and_point + "\n\n";
  size_t lines = 0;
  for (size_t start = 0; start < decimals.size(); start += 50) {
    const std::string line = decimals.substr(start, 50);
    for (size_t g = 0; g < line.size(); g += 10) {
      if (g > 0) file += ' ';
      file += line.substr(g, 10);
    }
    file += '\n';
    if (line.size() == 50 && ++lines % 20 == 0) file += '\n';
  }
  return file + exponent_text + "\n";
}

// "" when a equals b, else where they first differ and a little of each from there, so
// that a failure on a file of a million decimals prints a line, not the file.
inline std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i < 20 ? 0 : i - 20;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ": \"" + a.substr(from, 40) +
         "\" vs \"" + b.substr(from, 40) + "\"";
}

}  // namespace agmpi_test
