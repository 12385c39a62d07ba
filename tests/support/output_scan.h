// Small readers of the program's console output. (Plain scans rather than std::regex,
// whose inlined code trips GCC's uninitialised-use warning under the sanitizers.)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace agmpi_test {

// The output with every time ("12.34 sec") replaced by "T sec".
inline std::string without_times(const std::string& out) {
  std::string result;
  size_t from = 0;
  for (size_t at = out.find(" sec", from); at != std::string::npos; at = out.find(" sec", from)) {
    size_t start = at;
    auto digit = [&](size_t i) { return out[i] >= '0' && out[i] <= '9'; };
    if (start >= 4 && digit(start - 1) && digit(start - 2) && out[start - 3] == '.' &&
        digit(start - 4)) {
      start -= 4;
      while (start > 0 && digit(start - 1)) --start;
      result += out.substr(from, start - from) + "T";
    } else {
      result += out.substr(from, at - from);
    }
    result += " sec";
    from = at + 4;
  }
  return result + out.substr(from);
}

// The value of the "roundoff= " line, -1 without one.
inline double roundoff_of(const std::string& out) {
  const size_t at = out.find("\nroundoff= ");
  return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + 11, nullptr);
}

// The output with the value of the "roundoff= " line replaced by "D".
inline std::string without_roundoff(const std::string& out) {
  const size_t at = out.find("\nroundoff= ");
  if (at == std::string::npos) return out;
  const size_t end = out.find('\n', at + 1);
  return out.substr(0, at + 11) + "D" + (end == std::string::npos ? "" : out.substr(end));
}

// The integers that follow each occurrence of `key`, in order.
inline std::vector<int64_t> numbers_after(const std::string& out, const std::string& key) {
  std::vector<int64_t> numbers;
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    size_t i = at + key.size();
    int64_t v = 0;
    bool any = false;
    for (; i < out.size() && out[i] >= '0' && out[i] <= '9'; ++i, any = true) {
      v = v * 10 + (out[i] - '0');
    }
    if (any) numbers.push_back(v);
  }
  return numbers;
}

}  // namespace agmpi_test
