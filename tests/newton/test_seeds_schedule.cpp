// Double-precision seeds, the first step size, and the precision schedule driven by
// scripted steps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "newton/newton.h"
#include "newton/schedule.h"
#include "support/newton_test_util.h"

namespace agmpi::newton_test {
namespace {

TEST(StartPrecision, SmallestPowerOfTwoThatHoldsADoubleUnlessLIsReached) {
  struct Case {
    int32_t radix, L, e0;
  };
  const Case cases[] = {{10, 4096, 16},   {100, 4096, 8}, {1000, 4096, 8},
                        {10000, 4096, 4}, {10, 8, 8},     {10, 2, 2},
                        {10, 6, 8},       {10000, 2, 2},  {10000, 1 << 22, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(start_precision(c.radix, c.L), c.e0) << "radix " << c.radix << " L " << c.L;
  }
}

TEST(Seeds, WordsToAndFromDouble) {
  const int16_t pi_words[] = {3, 1415, 9265};
  EXPECT_DOUBLE_EQ(words_to_double(3, 10000, pi_words), 3.14159265);

  struct Case {
    double x;
    std::vector<int16_t> words;
  };
  const Case cases[] = {{3.14159265, {3, 1415, 9265}},
                        {10000.0, {9999, 9999, 9999}},  // saturates below the radix
                        {9999.99999999999, {9999, 9999, 9999}}};
  for (const Case& c : cases) {
    std::vector<int16_t> words(4, -7);
    words_from_double(3, 10000, words.data(), c.x);
    EXPECT_EQ(std::vector<int16_t>(words.begin(), words.begin() + 3), c.words) << c.x;
    EXPECT_EQ(words[3], -7) << "wrote past count for " << c.x;
  }
}

// A seed writes sign, exponent and exactly count words; the sentinel after them stays.
struct SeedCase {
  const char* what;
  int32_t sign, exponent;
  std::vector<int16_t> words;  // the first words expected
};

void expect_seed(const Number& y, const SeedCase& c, int32_t count) {
  EXPECT_EQ((*y).sign, c.sign) << c.what;
  EXPECT_EQ((*y).exponent, c.exponent) << c.what;
  for (size_t i = 0; i < c.words.size(); ++i)
    EXPECT_EQ((*y).words[i], c.words[i]) << c.what << " word " << i;
  EXPECT_EQ((*y).words[count], -1) << c.what << ": wrote past count";
}

TEST(Seeds, InverseSquareRootOfEight) {
  Number y(8, -1);
  apn_inv_sqrt_seed(6, 10000, 8, *y);
  // The last two words only reflect the rounding of the double.
  expect_seed(y, {"1/sqrt(8)", 1, -1, {3535, 5339, 593, 2737, 9800, 3792}}, 6);
  for (int32_t radix : {10, 100, 1000}) {
    Number z(8, -1);
    apn_inv_sqrt_seed(6, radix, 8, *z);
    EXPECT_EQ((*z).exponent, -1) << "radix " << radix;
  }
}

TEST(Seeds, SquareRootAndItsInverse) {
  struct Case {
    int32_t x_exponent;
    int16_t x_word0;
    SeedCase y, z;
  };
  const Case cases[] = {
      {0,
       2,
       {"sqrt(2)", 1, 0, {1, 4142, 1356, 2373}},
       {"1/sqrt(2)", 1, -1, {7071, 678, 1186, 5475}}},
      {1,
       2,
       {"sqrt(20000)", 1, 0, {141, 4213, 5623, 7309}},
       {"1/sqrt(20000)", 1, -1, {70, 7106, 7811, 8654}}},
      {-1, 2, {"sqrt(0.0002)", 1, -1, {141, 4213}}, {"1/sqrt(0.0002)", 1, 0, {70, 7106}}},
  };
  for (const Case& c : cases) {
    Number x(8), y(8, -1), z(8, -1);
    x.set(1, c.x_exponent, {c.x_word0, 0, 0, 0, 0, 0, 0, 0});
    apn_sqrt_seed(6, 10000, *x, *y, *z);
    expect_seed(y, c.y, 6);
    expect_seed(z, c.z, 6);
  }
}

TEST(Seeds, InverseTakesTheSign) {
  Number x(8), y(8, -1);
  x.set(-1, 0, {4, 0, 0, 0, 0, 0});
  apn_inverse_seed(6, 10000, *x, *y);
  expect_seed(y, {"1/-4", -1, -1, {2500, 0, 0, 0, 0, 0}}, 6);
}

// The schedule with scripted steps: each case gives the accuracy a step returns and
// the (m, e) sequence the schedule must ask for.
struct ScheduleCase {
  const char* what;
  int32_t n, L, e0;
  std::function<int32_t(int32_t m, int32_t e, int32_t call)> accuracy;
  bool finishes;
  std::vector<std::pair<int32_t, int32_t>> steps;  // (m, e); empty: not checked
};

// The largest run length the driver allows, 2^30, and the largest with m = 7: the size
// after each is 2L, beyond 32 bits for the first.
constexpr int32_t kTop = 1 << 30;
constexpr int32_t kTopMixed = 7 << 27;

// The steps at sizes from, 2 from, ... up to to, each at m = e + 2 (to may be the
// largest run length, whose double no longer fits 32 bits).
std::vector<std::pair<int32_t, int32_t>> doubling(int32_t from, int32_t to) {
  std::vector<std::pair<int32_t, int32_t>> s;
  for (int64_t e = from; e <= to; e *= 2) {
    s.push_back({static_cast<int32_t>(e + 2), static_cast<int32_t>(e)});
  }
  return s;
}

std::vector<std::pair<int32_t, int32_t>> concat(std::vector<std::pair<int32_t, int32_t>> a,
                                                const std::vector<std::pair<int32_t, int32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PrecisionSchedule, RepeatsOrDoublesAsTheRuleSays) {
  const auto half = [](int32_t m, int32_t, int32_t) { return (m - 2) / 2; };
  const auto enough = [](int32_t, int32_t e, int32_t) { return e / 2 + 1; };
  const std::vector<ScheduleCase> cases = {
      {"every step advances", 1026, 1024, 4, enough, true, doubling(4, 1024)},
      // g = (m - 2)/2 is enough for a normal step but not for the check step; only the
      // one step at 128 (8 x 128 = 1024) is a check step, and its repetition is normal.
      {"check step repeats once", 1026, 1024, 4, half, true,
       concat(doubling(4, 128), doubling(128, 1024))},
      {"normal step repeats", 258, 256, 4,
       [](int32_t, int32_t e, int32_t call) { return e == 64 && call == 4 ? 21 : e; }, true,
       concat(doubling(4, 64), doubling(64, 256))},
      // L = 2: the one size is also the check step; it repeats while 2g <= 2 and then,
      // as a normal step, while 3g < 2.
      {"L = 2",
       4,
       2,
       2,
       [](int32_t, int32_t, int32_t call) { return call == 0   ? 1
                                                   : call == 1 ? 0
                                                               : 1; },
       true,
       {{4, 2}, {4, 2}, {4, 2}}},
      // e0 > L: the single step ends the schedule whatever it returns.
      {"e0 above L", 8, 6, 8, [](int32_t, int32_t, int32_t) { return 0; }, true, {{8, 8}}},
      {"never converges", 1026, 1024, 4, [](int32_t, int32_t, int32_t) { return 0; }, false,
       std::vector<std::pair<int32_t, int32_t>>(kMaxTriesAtOneSize, {6, 4})},
      {"stalls after some progress", 1026, 1024, 4,
       [](int32_t, int32_t e, int32_t) { return e < 64 ? e : 0; }, false,
       concat(doubling(4, 32),
              std::vector<std::pair<int32_t, int32_t>>(kMaxTriesAtOneSize, {66, 64}))},
      // The largest run lengths: the sizes run up to L itself and the schedule ends
      // there, although the size after L no longer fits 32 bits.
      {"largest length", kTop + 2, kTop, 4, enough, true, doubling(4, kTop)},
      {"largest length, check step repeats once", kTop + 2, kTop, 4, half, true,
       concat(doubling(4, kTop / 8), doubling(kTop / 8, kTop))},
      {"largest length stalls at its last size", kTop + 2, kTop, 4,
       [](int32_t, int32_t e, int32_t) { return e < kTop ? e : 0; }, false,
       concat(doubling(4, kTop / 2),
              std::vector<std::pair<int32_t, int32_t>>(kMaxTriesAtOneSize, {kTop + 2, kTop}))},
      // 7 x 2^27: powers of two to 32, then 56 = 8 x 7 and its doublings up to L.
      {"largest mixed length", kTopMixed + 2, kTopMixed, 4, enough, true,
       concat(doubling(4, 32), doubling(56, kTopMixed))},
      {"largest mixed length, check step repeats once", kTopMixed + 2, kTopMixed, 4, half, true,
       concat(concat(doubling(4, 32), doubling(56, kTopMixed / 8)),
              doubling(kTopMixed / 8, kTopMixed))},
      // The last try before the bound may still succeed.
      {"advances on the last try", 258, 256, 4,
       [](int32_t, int32_t e, int32_t call) { return e == 8 && call < kMaxTriesAtOneSize ? 0 : e; },
       true,
       concat(
           concat({{6, 4}}, std::vector<std::pair<int32_t, int32_t>>(kMaxTriesAtOneSize, {10, 8})),
           doubling(16, 256))},
  };
  for (const ScheduleCase& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> log;
    const bool finished = run_precision_schedule(c.n, c.L, c.e0, [&](int32_t m, int32_t e) {
      const int32_t call = static_cast<int32_t>(log.size());
      log.push_back({m, e});
      return c.accuracy(m, e, call);
    });
    EXPECT_EQ(finished, c.finishes) << c.what;
    EXPECT_EQ(log, c.steps) << c.what;
  }
}

}  // namespace
}  // namespace agmpi::newton_test
