// The result file as a reader sees it, built from the decimals directly: the first
// digit and the point, an empty line, lines of five groups of ten decimals separated by
// one blank, each full line ended at once and an empty line after every twenty of them,
// a line end after the last decimal, and the exponent line. So a count that fills its
// last line ends in one empty line before the exponent, and one that fills a block of
// twenty lines in two. An independent picture of the layout for the tests to compare
// with.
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
    if (line.size() < 50) break;
    file += '\n';
    if (++lines % 20 == 0) file += '\n';
  }
  return file + "\n" + exponent_text + "\n";
}

// The decimals after the first digit and the point of a result file: its digits before
// the exponent line, less the first.
inline std::string decimals_of_result_file(const std::string& file) {
  std::string digits;
  for (size_t i = 0; i < file.size() && file[i] != 'e'; ++i) {
    if (file[i] >= '0' && file[i] <= '9') digits += file[i];
  }
  return digits.empty() ? digits : digits.substr(1);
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
