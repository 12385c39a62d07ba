// Numbers with their own storage for the tests, guard words past the working length,
// and random operands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "apnum/apnum.h"
#include "support/decimal.h"

namespace agmpi::test {

inline constexpr int32_t kRadices[] = {10, 100, 1000, 10000};
inline constexpr uint64_t kSeed = 20240611;

inline int32_t digits_of(int32_t radix) {
  int32_t d = 0;
  for (; radix > 1; radix /= 10) ++d;
  return d;
}

// An ApNumber over n words followed by guard words that no operation may touch.
class Num {
 public:
  static constexpr int16_t kGuard = -12345;
  static constexpr int32_t kGuards = 2;

  explicit Num(int32_t n) : n_(n), storage_(n + kGuards, kGuard) {
    for (int32_t i = 0; i < n; ++i) storage_[i] = 0;
    x_ = {0, 0, storage_.data()};
  }
  Num(int32_t n, const Words& w) : Num(n) {
    x_.sign = w.sign;
    x_.exponent = w.exponent;
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(w.words.size()); ++i) {
      storage_[i] = w.words[i];
    }
  }
  Num(int32_t n, int32_t sign, int32_t exponent, std::initializer_list<int16_t> words)
      : Num(n, Words{sign, exponent, std::vector<int16_t>(words)}) {}
  Num(const Num& o) : n_(o.n_), storage_(o.storage_), x_(o.x_) { x_.words = storage_.data(); }
  Num& operator=(const Num& o) {
    n_ = o.n_;
    storage_ = o.storage_;
    x_ = o.x_;
    x_.words = storage_.data();
    return *this;
  }

  ApNumber& operator*() { return x_; }
  const ApNumber& operator*() const { return x_; }
  Words words() const {
    return {x_.sign, x_.exponent, std::vector<int16_t>(storage_.begin(), storage_.begin() + n_)};
  }
  Decimal value(int32_t radix) const { return from_words(words(), digits_of(radix)); }
  std::string show() const { return test::show(words()); }
  bool guards_intact() const {
    for (int32_t i = n_; i < n_ + kGuards; ++i) {
      if (storage_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  int32_t n_;
  std::vector<int16_t> storage_;
  ApNumber x_;
};

// Words biased to 0 and radix - 1, where carries and borrows run far.
inline int16_t random_word(std::mt19937_64& rng, int32_t radix) {
  switch (rng() % 4) {
    case 0:
      return 0;
    case 1:
      return static_cast<int16_t>(radix - 1);
    default:
      return static_cast<int16_t>(rng() % radix);
  }
}

// A non-zero number in normal form with exponent in [-spread, spread].
inline Num random_num(std::mt19937_64& rng, int32_t n, int32_t radix, int32_t spread) {
  Num x(n);
  (*x).sign = rng() % 2 ? 1 : -1;
  (*x).exponent = static_cast<int32_t>(rng() % (2 * spread + 1)) - spread;
  for (int32_t i = 0; i < n; ++i) (*x).words[i] = random_word(rng, radix);
  if ((*x).words[0] == 0) (*x).words[0] = static_cast<int16_t>(1 + rng() % (radix - 1));
  return x;
}

// Random cases per length: many short numbers, where the corner cases are dense, and a
// few long ones.
inline int32_t iterations_for(int32_t n) {
  return n > 50 ? 40 : 300;
}

inline std::string context(uint64_t seed, int32_t radix, int32_t n, int32_t iteration) {
  return "seed " + std::to_string(seed) + " radix " + std::to_string(radix) + " n " +
         std::to_string(n) + " iteration " + std::to_string(iteration);
}

}  // namespace agmpi::test
