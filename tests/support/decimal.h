// Exact signed decimals, the oracle of the number tests: long arithmetic on strings of
// decimal digits, written without regard to words, radices or exponents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace agmpi::test {

// sign x digits x 10^scale; digits has no leading zero and is empty for zero.
struct Decimal {
  int32_t sign = 0;
  std::string digits;
  int64_t scale = 0;
};

inline Decimal make_decimal(int32_t sign, std::string digits, int64_t scale) {
  const size_t lead = digits.find_first_not_of('0');
  if (sign == 0 || lead == std::string::npos) return {};
  digits.erase(0, lead);
  return {sign, digits, scale};
}

inline Decimal negate(Decimal a) {
  a.sign = -a.sign;
  return a;
}

// The magnitudes of a and b as digit strings of one length at the smaller scale.
inline std::pair<std::string, std::string> aligned(const Decimal& a, const Decimal& b,
                                                   int64_t& scale) {
  scale = std::min(a.scale, b.scale);
  std::string x = a.digits + std::string(a.scale - scale, '0');
  std::string y = b.digits + std::string(b.scale - scale, '0');
  const size_t length = std::max(x.size(), y.size());
  x.insert(0, length - x.size(), '0');
  y.insert(0, length - y.size(), '0');
  return {x, y};
}

inline int32_t compare_magnitudes(const Decimal& a, const Decimal& b) {
  int64_t scale;
  const auto [x, y] = aligned(a, b, scale);
  const int c = x.compare(y);
  return (c > 0) - (c < 0);
}

// x + y and x - y (x >= y) for digit strings of one length.
inline std::string add_digits(const std::string& x, const std::string& y) {
  std::string z(x.size() + 1, '0');
  int carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    const int t = (x[i] - '0') + (y[i] - '0') + carry;
    z[i + 1] = static_cast<char>('0' + t % 10);
    carry = t / 10;
  }
  z[0] = static_cast<char>('0' + carry);
  return z;
}

inline std::string sub_digits(const std::string& x, const std::string& y) {
  std::string z(x.size(), '0');
  int borrow = 0;
  for (size_t i = x.size(); i-- > 0;) {
    int t = (x[i] - '0') - (y[i] - '0') - borrow;
    borrow = t < 0;
    z[i] = static_cast<char>('0' + (borrow ? t + 10 : t));
  }
  return z;
}

inline Decimal add(const Decimal& a, const Decimal& b) {
  if (a.sign == 0) return b;
  if (b.sign == 0) return a;
  int64_t scale;
  const auto [x, y] = aligned(a, b, scale);
  if (a.sign == b.sign) return make_decimal(a.sign, add_digits(x, y), scale);
  if (x >= y) return make_decimal(a.sign, sub_digits(x, y), scale);
  return make_decimal(b.sign, sub_digits(y, x), scale);
}

inline Decimal sub(const Decimal& a, const Decimal& b) {
  return add(a, negate(b));
}

inline Decimal mul(const Decimal& a, int64_t m) {
  const int64_t mag = m < 0 ? -m : m;
  std::string z;
  int64_t carry = 0;
  for (size_t i = a.digits.size(); i-- > 0;) {
    const int64_t t = (a.digits[i] - '0') * mag + carry;
    z.push_back(static_cast<char>('0' + t % 10));
    carry = t / 10;
  }
  for (; carry > 0; carry /= 10) z.push_back(static_cast<char>('0' + carry % 10));
  std::reverse(z.begin(), z.end());
  return make_decimal(m < 0 ? -a.sign : a.sign, z, a.scale);
}

// a / m truncated toward zero after `extra` further digits of the dividend.
inline Decimal div(const Decimal& a, int64_t m, int64_t extra) {
  const int64_t mag = m < 0 ? -m : m;
  const std::string dividend = a.digits + std::string(extra, '0');
  std::string q;
  int64_t rest = 0;
  for (char c : dividend) {
    rest = rest * 10 + (c - '0');
    q.push_back(static_cast<char>('0' + rest / mag));
    rest %= mag;
  }
  return make_decimal(m < 0 ? -a.sign : a.sign, q, a.scale - extra);
}

// a with every digit worth less than 10^scale dropped.
inline Decimal truncate_below(const Decimal& a, int64_t scale) {
  if (a.sign == 0 || a.scale >= scale) return a;
  const int64_t drop = scale - a.scale;
  if (drop >= static_cast<int64_t>(a.digits.size())) return {};
  return make_decimal(a.sign, a.digits.substr(0, a.digits.size() - drop), scale);
}

inline int64_t floor_div(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Words of a number as the tests compare them.
struct Words {
  int32_t sign = 0;
  int32_t exponent = 0;
  std::vector<int16_t> words;
};

inline std::string show(const Words& w) {
  std::string s = (w.sign > 0   ? "+"
                   : w.sign < 0 ? "-"
                                : "0") +
                  std::string(" e") + std::to_string(w.exponent) + " [";
  for (size_t i = 0; i < w.words.size(); ++i) {
    s += (i ? " " : "") + std::to_string(w.words[i]);
  }
  return s + "]";
}

// The first n words (digits_per_word digits each) of v, truncated: the word grid is
// aligned with powers of radix = 10^digits_per_word.
inline Words to_words(const Decimal& v, int32_t n, int32_t digits_per_word) {
  Words w{0, 0, std::vector<int16_t>(n, 0)};
  if (v.sign == 0) return w;
  const int64_t top = v.scale + static_cast<int64_t>(v.digits.size()) - 1;
  const int64_t exponent = floor_div(top, digits_per_word);
  w.sign = v.sign;
  w.exponent = static_cast<int32_t>(exponent);
  for (int32_t i = 0; i < n; ++i) {
    int32_t word = 0;
    for (int32_t d = digits_per_word - 1; d >= 0; --d) {
      const int64_t index = top - (digits_per_word * (exponent - i) + d);
      const bool inside = index >= 0 && index < static_cast<int64_t>(v.digits.size());
      word = word * 10 + (inside ? v.digits[index] - '0' : 0);
    }
    w.words[i] = static_cast<int16_t>(word);
  }
  return w;
}

inline Decimal from_words(const Words& w, int32_t digits_per_word) {
  std::string digits;
  for (int16_t word : w.words) {
    const std::string s = std::to_string(word);
    digits += std::string(digits_per_word - s.size(), '0') + s;
  }
  const int64_t n = static_cast<int64_t>(w.words.size());
  return make_decimal(w.sign, digits, digits_per_word * (w.exponent - (n - 1)));
}

}  // namespace agmpi::test
