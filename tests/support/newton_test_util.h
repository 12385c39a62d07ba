// Test-side helpers for the Newton layer: storage for numbers and FftArrays, exact
// decimal values to measure errors against, and the reference values from
// tests/data/newton_oracle.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"

namespace agmpi::newton_test {

int32_t digits_per_word_of(int32_t radix);

// An ApNumber with its own word storage.
class Number {
 public:
  explicit Number(int32_t capacity, int16_t fill = 0);
  ApNumber& operator*() { return num_; }
  const ApNumber& operator*() const { return num_; }
  ApNumber* operator->() { return &num_; }
  const ApNumber* operator->() const { return &num_; }
  std::vector<int16_t> words(int32_t n) const { return {num_.words, num_.words + n}; }
  void set(int32_t sign, int32_t exponent, const std::vector<int16_t>& words);

 private:
  std::vector<int16_t> storage_;
  ApNumber num_;
};

// An FftArray for numbers of capacity = N + 2 words: one block for transform length N.
class Array {
 public:
  explicit Array(int32_t capacity)
      : storage_(static_cast<size_t>(fft_array_bytes(capacity - 2)) / sizeof(double), 0.0) {
    fft_array_make(storage_.data());
  }
  FftArray view() { return fft_array_view(storage_.data()); }

 private:
  std::vector<double> storage_;
};

// An exact decimal: sign x sum digits[k] x 10^(top - k). Leading zeros are allowed.
struct Decimal {
  int32_t sign = 0;
  int64_t top = 0;
  std::string digits;
  int digit_at(int64_t pos) const;
  double to_double() const;
};

Decimal decimal_from_text(const std::string& text);  // "-12.345" and the like
Decimal decimal_from_words(int32_t sign, int32_t exponent, const int16_t* words, int32_t n,
                           int32_t radix);
Decimal decimal_from(const ApNumber& x, int32_t n, int32_t radix);
// Decimal position of the last digit of word n - 1 of a number with this exponent.
int64_t last_digit_position(int32_t exponent, int32_t n, int32_t radix);

// x truncated to n words at the radix, in normal form.
void set_truncated(const Decimal& value, int32_t n, int32_t radix, Number& x);
// (a - b) / 10^unit, exact while it is below about 10^17 in magnitude; larger
// differences come back as +-1e30. a's digits below unit must be zero.
double difference_in_units(const Decimal& a, const Decimal& b, int64_t unit);
// The part of |value| below position unit, in units of 10^unit (in [0, 1)).
double fraction_below(const Decimal& value, int64_t unit);

// The reference value of that name in tests/data/newton_oracle.txt.
const std::string& oracle_text(const std::string& name);

}  // namespace agmpi::newton_test
