/*
 * Puts words in a power-of-ten radix and reference texts into one decimal form, so that a computed
 * number can be compared with an exact value at a chosen decimal position. Texts from the data
 * file become decimals through decimal_from_text, results through decimal_from_words. The
 * difference is then counted in units of a position such as the one last_digit_position gives.
 * Truncation goes the other way, cutting a decimal back into words.
 */
#include "support/newton_test_util.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace agmpi::newton_test {

int32_t digits_per_word_of(int32_t radix) {
  int32_t d = 0;
  for (int32_t r = radix; r > 1; r /= 10) ++d;
  return d;
}

Number::Number(int32_t capacity, int16_t fill) : storage_(capacity, fill) {
  num_ = ApNumber{1, 0, storage_.data()};
}

// Words past the end of the given vector keep their former values. The vector must fit the
// capacity, as nothing checks it.
void Number::set(int32_t sign, int32_t exponent, const std::vector<int16_t>& words) {
  num_.sign = sign;
  num_.exponent = exponent;
  for (size_t i = 0; i < words.size(); ++i) num_.words[i] = words[i];
}

// Positions above or below the stored digits read as 0, so decimals of different lengths line up
// without padding.
int Decimal::digit_at(int64_t pos) const {
  const int64_t k = top - pos;
  if (k < 0 || k >= static_cast<int64_t>(digits.size())) return 0;
  return digits[k] - '0';
}

double Decimal::to_double() const {
  double v = 0.0;
  for (size_t k = 0; k < digits.size() && k < 20; ++k) {
    v += (digits[k] - '0') * std::pow(10.0, static_cast<double>(top - static_cast<int64_t>(k)));
  }
  return sign * v;
}

Decimal decimal_from_text(const std::string& text) {
  Decimal d;
  size_t p = 0;
  d.sign = 1;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) {
    if (text[p] == '-') d.sign = -1;
    ++p;
  }
  // -1 means no point has been seen. For "-0.0125" the digits are 00125 with one before the point,
  // so top starts at 0; dropping two leading zeros leaves 125 with top -2.
  int64_t integer_digits = -1;
  for (; p < text.size(); ++p) {
    if (text[p] == '.') {
      integer_digits = static_cast<int64_t>(d.digits.size());
    } else {
      d.digits.push_back(text[p]);
    }
  }
  if (integer_digits < 0) integer_digits = static_cast<int64_t>(d.digits.size());
  d.top = integer_digits - 1;
  size_t lead = 0;
  while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
  d.digits.erase(0, lead);
  d.top -= static_cast<int64_t>(lead);
  if (d.digits.empty()) d.sign = 0;
  return d;
}

Decimal decimal_from_words(int32_t sign, int32_t exponent, const int16_t* words, int32_t n,
                           int32_t radix) {
  const int32_t dpw = digits_per_word_of(radix);
  Decimal d;
  d.sign = sign;
  // Word 0 covers dpw positions: at radix 10000 and exponent -1 they are -4 to -1, so top is -1.
  d.top = static_cast<int64_t>(dpw) * exponent + dpw - 1;
  d.digits.reserve(static_cast<size_t>(n) * dpw);
  for (int32_t i = 0; i < n; ++i) {
    int32_t w = words[i];
    std::string s(dpw, '0');
    for (int32_t j = dpw - 1; j >= 0; --j) {
      s[j] = static_cast<char>('0' + w % 10);
      w /= 10;
    }
    d.digits += s;
  }
  return d;
}

Decimal decimal_from(const ApNumber& x, int32_t n, int32_t radix) {
  return decimal_from_words(x.sign, x.exponent, x.words, n, radix);
}

int64_t last_digit_position(int32_t exponent, int32_t n, int32_t radix) {
  return static_cast<int64_t>(digits_per_word_of(radix)) * (exponent - (n - 1));
}

void set_truncated(const Decimal& value, int32_t n, int32_t radix, Number& x) {
  const int32_t dpw = digits_per_word_of(radix);
  // Word exponent: floor(top / dpw).
  int64_t E = value.top >= 0 ? value.top / dpw : -((-value.top + dpw - 1) / dpw);
  x->sign = value.sign;
  x->exponent = value.sign == 0 ? 0 : static_cast<int32_t>(E);
  for (int32_t i = 0; i < n; ++i) {
    int32_t w = 0;
    for (int32_t j = 0; j < dpw; ++j) {
      // Digits past the end of the value come in as 0. With dpw 4 and top -5, E is -2 and word 0
      // takes positions -5 to -8.
      w = 10 * w + value.digit_at(dpw * (E - i) + dpw - 1 - j);
    }
    x->words[i] = static_cast<int16_t>(value.sign == 0 ? 0 : w);
  }
}

double difference_in_units(const Decimal& a, const Decimal& b, int64_t unit) {
  // Horner over the signed digit differences from the top: while the whole difference
  // is small, every prefix of it is small too, so int64 stays exact.
  const int64_t hi = a.top > b.top ? a.top : b.top;
  const int sa = a.sign, sb = b.sign;
  int64_t v = 0;
  for (int64_t pos = hi; pos >= unit; --pos) {
    v = 10 * v + sa * a.digit_at(pos) - sb * b.digit_at(pos);
    // Stopping here keeps the next step, ten times v plus at most 18, within int64.
    if (v > 100000000000000000 || v < -100000000000000000) return v > 0 ? 1e30 : -1e30;
  }
  // The loop cuts b off at unit, so its tail is taken off here: 12 against 11.75 at unit 0 gives 1
  // - 0.75 = 0.25.
  return static_cast<double>(v) - sb * fraction_below(b, unit);
}

double fraction_below(const Decimal& value, int64_t unit) {
  double f = 0.0, w = 0.1;
  for (int64_t pos = unit - 1; pos >= unit - 20; --pos, w *= 0.1) f += value.digit_at(pos) * w;
  return f;
}

const std::string& oracle_text(const std::string& name) {
  // Read once, on the first call; the returned references stay valid because the map never changes
  // afterwards.
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(AGMPI_TEST_DATA_DIR) + "/newton_oracle.txt");
    if (!in) throw std::runtime_error("cannot read tests/data/newton_oracle.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string key, value;
      fields >> key >> value;
      m[key] = value;
    }
    return m;
  }();
  const auto it = values.find(name);
  if (it == values.end()) throw std::runtime_error("no reference value " + name);
  return it->second;
}

}  // namespace agmpi::newton_test
