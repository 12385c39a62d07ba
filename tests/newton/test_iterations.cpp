// Square root, 1/sqrt(8) and reciprocal against MPFR's values, and the cases that end
// exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "newton/newton.h"
#include "newton/schedule.h"
#include "support/newton_test_util.h"
#include "support/test_engine.h"

namespace agmpi::newton_test {
namespace {

const MulEngine engine(test::test_engine());

enum class Op { kSqrt, kInverse, kInvSqrt8 };

// Storage for one run at working length n = L + 2.
struct Workspace {
  explicit Workspace(int32_t n, int16_t fill = 0)
      : X(n), Y(n, fill), Z(n, fill), T(n), U(n), FA(n), FB(n) {}
  Number X, Y, Z, T, U;
  Array FA, FB;
};

// Runs the operation on X as the driver would, Y receiving the result.
int32_t run_op(Op op, int32_t n, int32_t radix, int32_t L, Workspace& w) {
  switch (op) {
    case Op::kSqrt:
      return apn_sqrt(engine, n, radix, *w.X, *w.Y, *w.Z, *w.T, L, w.FA.view(), w.FB.view());
    case Op::kInverse:
      return apn_inverse(engine, n, radix, *w.X, *w.Y, *w.T, *w.U, L, w.FA.view(), w.FB.view());
    case Op::kInvSqrt8:
      return apn_inv_sqrt_small(engine, n, radix, 8, *w.Y, *w.T, *w.U, L, w.FA.view(), w.FB.view());
  }
  return -1;
}

struct OracleCase {
  const char* name;
  Op op;
  std::string input;  // decimal text of X (unused for 1/sqrt(8))
  const char* expected;
  int32_t expected_sign;
};

std::string seven_thirds(int32_t sign) {
  return std::string(sign < 0 ? "-2." : "2.") + std::string(65620, '3');
}

const std::vector<OracleCase>& oracle_cases() {
  static const std::vector<OracleCase> cases = {
      {"sqrt(2)", Op::kSqrt, "2", "sqrt_2", 1},
      {"sqrt(20000)", Op::kSqrt, "20000", "sqrt_20000", 1},
      {"sqrt(random_x)", Op::kSqrt, oracle_text("random_x"), "sqrt_random_x", 1},
      {"1/sqrt(8)", Op::kInvSqrt8, "", "inv_sqrt_8", 1},
      {"1/(7/3)", Op::kInverse, seven_thirds(1), "three_sevenths", 1},
      {"1/(-7/3)", Op::kInverse, seven_thirds(-1), "three_sevenths", -1},
      {"1/1.0001", Op::kInverse, "1.0001", "inv_1_0001", 1},
  };
  return cases;
}

// The error of Y against the exact result for the X actually passed, in units of
// Y's last word. X is truncated to n words, which moves the exact result by
// f'(X) (X_n - X); the reference is shifted by that first-order amount (the second
// order is far below a unit). For 7/3 the shift is 3/49 of a unit of X's last word,
// about radix/16 units of Y's, since Y = 3/7 sits one word lower than X; whether the
// iteration follows it depends on whether it lands in the residual word that the
// last correction drops (below), so the error is either side of it.
double error_in_last_word_units(const OracleCase& c, int32_t n, int32_t radix, const Workspace& w) {
  const ApNumber& Y = *w.Y;
  Decimal expected = decimal_from_text(oracle_text(c.expected));
  expected.sign = c.expected_sign;
  const int64_t unit = last_digit_position(Y.exponent, n, radix);
  double err = difference_in_units(decimal_from(Y, n, radix), expected, unit);
  if (c.op != Op::kInvSqrt8) {
    const Decimal x = decimal_from_text(c.input);
    const int64_t x_unit = last_digit_position(w.X->exponent, n, radix);
    const double x_shift = -x.sign * fraction_below(x, x_unit);  // (X_n - X) / 10^x_unit
    const double xd = x.to_double();
    const double slope = c.op == Op::kSqrt ? 0.5 / std::sqrt(xd) : -1.0 / (xd * xd);
    err -= slope * x_shift * std::pow(10.0, static_cast<double>(x_unit - unit));
  }
  return err;
}

// The iterations leave their last word uncertain: the last step rounds Y to
// h = e/2 + 1 words, so Newton's quadratic term, (error of that Y)^2 / 2Y, reaches up to
// about radix/8 units of the last word; the correction of the reciprocal and of
// 1/sqrt(8) takes e/2 + 1 words of a residual carried at e/2 + 2 and so drops the
// residual's last word, which weighs up to Y's leading word times a unit of the last
// word; and each step rounds or truncates a few times more. Measured over the cases,
// radices and lengths below (and L = 4 .. 8192 in between), the largest error is 0.36
// units of the second-to-last word (sqrt(random_x) at radix 10, L = 1024), 0.22 for
// 1/sqrt(8). So at most the last word differs, up to a carry into the word before it:
// the error stays below one unit of word n - 2.
constexpr int32_t kTrailingWordsThatMayDiffer = 1;

double error_bound_units(int32_t radix) {
  return std::pow(radix, kTrailingWordsThatMayDiffer);
}

TEST(NewtonOracle, AgreesWithMpfrInAllButTheLastWord) {
  const int32_t lengths[] = {2, 8, 32, 256, 2048, 16384};
  for (const OracleCase& c : oracle_cases()) {
    for (int32_t radix : {10, 100, 1000, 10000}) {
      for (int32_t L : lengths) {
        const int32_t n = L + 2;
        Workspace w(n);
        if (c.op != Op::kInvSqrt8) set_truncated(decimal_from_text(c.input), n, radix, w.X);
        ASSERT_EQ(run_op(c.op, n, radix, L, w), 0) << c.name << " radix " << radix << " L " << L;
        EXPECT_EQ(w.Y->sign, c.expected_sign) << c.name << " radix " << radix << " L " << L;
        const double err = error_in_last_word_units(c, n, radix, w);
        EXPECT_LT(std::fabs(err), error_bound_units(radix))
            << c.name << " radix " << radix << " L " << L << ": error " << err
            << " units of the last word";
      }
    }
  }
}

// The square root with its spectrum of Z carried from step to step (kept_size kept
// between steps, as apn_sqrt does) gives bit for bit what it gives when every step
// squares Z afresh (kept_size reset to 0). Cutting the seed to one word makes size 2
// repeat, so a step at size 2 also squares the spectrum left by a step at size 2.
TEST(NewtonSqrt, KeptSpectrumOfZIsTheOneAFreshSquareWouldMake) {
  struct Case {
    const char* x;
    int32_t radix, L;
    bool cut_seed;
  };
  const Case cases[] = {
      {"random_x", 10000, 1024, false}, {"random_x", 10, 1024, false}, {"2", 10000, 2, true}};
  for (const Case& c : cases) {
    const int32_t n = c.L + 2, e0 = start_precision(c.radix, c.L);
    const Decimal x = decimal_from_text(std::string(c.x) == "2" ? "2" : oracle_text(c.x));
    const std::string where =
        std::string(c.x) + " radix " + std::to_string(c.radix) + " L " + std::to_string(c.L);
    std::vector<int16_t> results[2];
    for (int reuse = 0; reuse < 2; ++reuse) {
      Workspace w(n);
      set_truncated(x, n, c.radix, w.X);
      apn_sqrt_seed(e0 + 2 < n ? e0 + 2 : n, c.radix, *w.X, *w.Y, *w.Z);
      if (c.cut_seed) {
        for (int32_t i = 1; i < n; ++i) w.Y->words[i] = w.Z->words[i] = 0;
      }
      int32_t kept_size = 0, steps = 0;
      ASSERT_TRUE(run_precision_schedule(n, c.L, e0, [&](int32_t m, int32_t e) {
        if (!reuse) kept_size = 0;
        const int32_t g = apn_sqrt_step(engine, m, c.radix, *w.X, *w.Y, *w.Z, *w.T, e, w.FA.view(),
                                        w.FB.view(), kept_size);
        EXPECT_EQ(kept_size, e) << where;
        ++steps;
        return g;
      }));
      if (c.cut_seed) {
        EXPECT_GE(steps, 2) << where;
      }
      results[reuse] = w.Y.words(n);
      if (reuse && !c.cut_seed) {
        Workspace v(n);
        set_truncated(x, n, c.radix, v.X);
        ASSERT_EQ(
            apn_sqrt(engine, n, c.radix, *v.X, *v.Y, *v.Z, *v.T, c.L, v.FA.view(), v.FB.view()), 0);
        EXPECT_EQ(v.Y.words(n), results[1]) << where << ": apn_sqrt";
      }
    }
    EXPECT_EQ(results[0], results[1]) << where;
  }
}

// sqrt(2) at radix 10000, L = 256: the sizes double from e0 = 4 without a repetition,
// the check step at 32 included, and each step's accuracy is h = e/2 + 1.
TEST(NewtonSqrt, SquareRootOfTwoAdvancesEveryStep) {
  const int32_t radix = 10000, L = 256, n = L + 2;
  Workspace w(n);
  w.X.set(1, 0, {2});
  apn_sqrt_seed(start_precision(radix, L) + 2, radix, *w.X, *w.Y, *w.Z);
  std::vector<std::pair<int32_t, int32_t>> log;  // (e, g)
  int32_t kept_size = 0;
  ASSERT_TRUE(run_precision_schedule(n, L, start_precision(radix, L), [&](int32_t m, int32_t e) {
    const int32_t g = apn_sqrt_step(engine, m, radix, *w.X, *w.Y, *w.Z, *w.T, e, w.FA.view(),
                                    w.FB.view(), kept_size);
    log.push_back({e, g});
    return g;
  }));
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {4, 3}, {8, 5}, {16, 9}, {32, 17}, {64, 33}, {128, 65}, {256, 129}};
  EXPECT_EQ(log, expected);
}

// From a seed cut to its first word, the first size is repeated until the step is
// accurate enough (the square root then squares Z afresh), and the result is as good
// as from a full seed. (At L = 2 the rule asks only g >= 1 of the last step, which a
// full seed always beats but a one-word seed need not.)
TEST(NewtonRepeats, PoorSeedRepeatsTheFirstSizeAndStillConverges) {
  struct Case {
    const char* what;
    Op op;
    int32_t radix, L;
  };
  const Case cases[] = {{"sqrt(2)", Op::kSqrt, 10000, 1024},
                        {"sqrt(2)", Op::kSqrt, 10, 1024},
                        {"1/(-7/3)", Op::kInverse, 10000, 1024},
                        {"1/(7/3)", Op::kInverse, 100, 1024},
                        {"1/sqrt(8)", Op::kInvSqrt8, 10000, 1024}};
  for (const Case& c : cases) {
    const OracleCase* oc = nullptr;
    for (const OracleCase& o : oracle_cases()) {
      if (std::string(o.name) == c.what) oc = &o;
    }
    ASSERT_NE(oc, nullptr) << c.what;
    const int32_t n = c.L + 2, e0 = start_precision(c.radix, c.L);
    Workspace w(n);
    if (c.op != Op::kInvSqrt8) set_truncated(decimal_from_text(oc->input), n, c.radix, w.X);
    const auto cut_to_one_word = [&](Number& v) {
      for (int32_t i = 1; i < n; ++i) v->words[i] = 0;
    };
    std::vector<int32_t> sizes;
    const auto logged = [&](int32_t m, int32_t e, int32_t g) {
      (void)m;
      sizes.push_back(e);
      return g;
    };
    bool done = false;
    if (c.op == Op::kSqrt) {
      apn_sqrt_seed(e0 + 2 < n ? e0 + 2 : n, c.radix, *w.X, *w.Y, *w.Z);
      cut_to_one_word(w.Y);
      cut_to_one_word(w.Z);
      int32_t kept_size = 0;
      done = run_precision_schedule(n, c.L, e0, [&](int32_t m, int32_t e) {
        return logged(m, e,
                      apn_sqrt_step(engine, m, c.radix, *w.X, *w.Y, *w.Z, *w.T, e, w.FA.view(),
                                    w.FB.view(), kept_size));
      });
    } else if (c.op == Op::kInverse) {
      apn_inverse_seed(e0 + 2 < n ? e0 + 2 : n, c.radix, *w.X, *w.Y);
      cut_to_one_word(w.Y);
      done = run_precision_schedule(n, c.L, e0, [&](int32_t m, int32_t e) {
        return logged(m, e,
                      apn_inverse_step(engine, m, c.radix, *w.X, *w.Y, *w.T, *w.U, e, w.FA.view(),
                                       w.FB.view()));
      });
    } else {
      apn_inv_sqrt_seed(e0 + 2 < n ? e0 + 2 : n, c.radix, 8, *w.Y);
      cut_to_one_word(w.Y);
      done = run_precision_schedule(n, c.L, e0, [&](int32_t m, int32_t e) {
        return logged(m, e,
                      apn_inv_sqrt_small_step(engine, m, c.radix, 8, *w.Y, *w.T, *w.U, e,
                                              w.FA.view(), w.FB.view()));
      });
    }
    const std::string where =
        std::string(c.what) + " radix " + std::to_string(c.radix) + " L " + std::to_string(c.L);
    ASSERT_TRUE(done) << where;
    ASSERT_GE(sizes.size(), 2u) << where;
    EXPECT_EQ(sizes[0], sizes[1]) << where << ": the first size was not repeated";
    EXPECT_EQ(sizes.back(), c.L) << where;
    const double err = error_in_last_word_units(*oc, n, c.radix, w);
    EXPECT_LT(std::fabs(err), error_bound_units(c.radix)) << where << ": error " << err;
  }
}

// Exact results: the seeds are exact, every residual is zero, every step returns
// e + 1 and advances, and the result has no stray word.
TEST(NewtonExact, ExactResultsEndExact) {
  struct Case {
    Op op;
    int32_t x_sign, x_word0;  // X = x_sign x x_word0, exponent 0
    int32_t y_sign;
    double y;  // 1, 2, 0.25
  };
  const Case cases[] = {{Op::kSqrt, 1, 1, 1, 1.0},
                        {Op::kSqrt, 1, 4, 1, 2.0},
                        {Op::kInverse, 1, 1, 1, 1.0},
                        {Op::kInverse, 1, 4, 1, 0.25},
                        {Op::kInverse, -1, 4, -1, 0.25}};
  const int32_t L = 64, n = L + 2;
  for (const Case& c : cases) {
    for (int32_t radix : {10, 100, 1000, 10000}) {
      const std::string where = std::string(c.op == Op::kSqrt ? "sqrt(" : "1/(") +
                                std::to_string(c.x_sign * c.x_word0) + ") radix " +
                                std::to_string(radix);
      Workspace w(n, 5);
      w.X.set(c.x_sign, 0, std::vector<int16_t>(n, 0));
      w.X->words[0] = static_cast<int16_t>(c.x_word0);
      const int32_t e0 = start_precision(radix, L);
      std::vector<std::pair<int32_t, int32_t>> log, expected;
      for (int32_t e = e0; e <= L; e *= 2) expected.push_back({e, e + 1});
      const auto logged = [&](int32_t e, int32_t g) {
        log.push_back({e, g});
        return g;
      };
      if (c.op == Op::kSqrt) {
        apn_sqrt_seed(e0 + 2, radix, *w.X, *w.Y, *w.Z);
        int32_t kept_size = 0;
        ASSERT_TRUE(run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
          return logged(e, apn_sqrt_step(engine, m, radix, *w.X, *w.Y, *w.Z, *w.T, e, w.FA.view(),
                                         w.FB.view(), kept_size));
        }));
      } else {
        apn_inverse_seed(e0 + 2, radix, *w.X, *w.Y);
        ASSERT_TRUE(run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
          return logged(e, apn_inverse_step(engine, m, radix, *w.X, *w.Y, *w.T, *w.U, e,
                                            w.FA.view(), w.FB.view()));
        }));
      }
      EXPECT_EQ(log, expected) << where;
      Number exact(n);
      set_truncated(decimal_from_text(std::to_string(c.y)), n, radix, exact);
      EXPECT_EQ(w.Y->sign, c.y_sign) << where;
      EXPECT_EQ(w.Y->exponent, exact->exponent) << where;
      EXPECT_EQ(w.Y.words(n), exact.words(n)) << where;

      // The operation itself gives the same.
      Workspace v(n, 5);
      v.X.set(c.x_sign, 0, w.X.words(n));
      ASSERT_EQ(run_op(c.op, n, radix, L, v), 0) << where;
      EXPECT_EQ(v.Y.words(n), exact.words(n)) << where;
      EXPECT_EQ(v.Y->sign, c.y_sign) << where;
    }
  }
}

// 1/sqrt(k) of a perfect square k has an exact seed and a zero residual at every step,
// and ends exact at every word, whatever was in Y before. (From L = 4 on: at L = 2 a step
// rounds Y to two words, and 0.125 at radix 10 needs three.)
TEST(NewtonExact, InverseSquareRootOfASquareEndsExact) {
  struct Case {
    int32_t k;
    const char* y;
  };
  const Case cases[] = {{1, "1"}, {4, "0.5"}, {16, "0.25"}, {64, "0.125"}};
  for (const Case& c : cases) {
    for (int32_t radix : {10, 100, 1000, 10000}) {
      for (int32_t L : {4, 64, 1024}) {
        const int32_t n = L + 2;
        const std::string where = "1/sqrt(" + std::to_string(c.k) + ") radix " +
                                  std::to_string(radix) + " L " + std::to_string(L);
        Workspace w(n, 5);
        ASSERT_EQ(apn_inv_sqrt_small(engine, n, radix, c.k, *w.Y, *w.T, *w.U, L, w.FA.view(),
                                     w.FB.view()),
                  0)
            << where;
        Number exact(n);
        set_truncated(decimal_from_text(c.y), n, radix, exact);
        EXPECT_EQ(w.Y->sign, 1) << where;
        EXPECT_EQ(w.Y->exponent, exact->exponent) << where;
        EXPECT_EQ(w.Y.words(n), exact.words(n)) << where;
      }
    }
  }
}

// A negative square root and the reciprocal of zero are refused and write nothing; the
// square root of zero is zero at every word.
TEST(NewtonRefusals, NegativeRootAndZeroReciprocal) {
  const int32_t radix = 10000, L = 16, n = L + 2;
  Workspace w(n, 7);
  const std::vector<int16_t> untouched(n, 7);
  w.Y->sign = 1;
  w.Y->exponent = 3;
  w.Z->sign = 1;
  w.Z->exponent = 3;

  w.X.set(-1, 0, std::vector<int16_t>(n, 0));
  w.X->words[0] = 2;
  EXPECT_EQ(apn_sqrt(engine, n, radix, *w.X, *w.Y, *w.Z, *w.T, L, w.FA.view(), w.FB.view()), -1);
  w.X.set(0, 0, std::vector<int16_t>(n, 0));
  EXPECT_EQ(apn_inverse(engine, n, radix, *w.X, *w.Y, *w.T, *w.U, L, w.FA.view(), w.FB.view()), -1);
  EXPECT_EQ(w.Y.words(n), untouched);
  EXPECT_EQ(w.Y->exponent, 3);
  EXPECT_EQ(w.Z.words(n), untouched);
  EXPECT_EQ(w.Z->exponent, 3);

  EXPECT_EQ(apn_sqrt(engine, n, radix, *w.X, *w.Y, *w.Z, *w.T, L, w.FA.view(), w.FB.view()), 0);
  EXPECT_EQ(w.Y->sign, 0);
  EXPECT_EQ(w.Y->exponent, 0);
  EXPECT_EQ(w.Y.words(n), std::vector<int16_t>(n, 0));
  EXPECT_EQ(w.Z.words(n), untouched);
}

}  // namespace
}  // namespace agmpi::newton_test
