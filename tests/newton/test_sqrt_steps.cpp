// The square root step by step, against exact integer arithmetic: after every step Y
// lies within a unit of its second-to-last word of sqrt(X) and Z within a unit of its
// own second-to-last word of 1/sqrt(X), whatever the first words of X, Y and Z; and
// the accuracy each step reports never claims more than the residual of its rounded
// input shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "newton/newton.h"
#include "newton/newton_internal.h"
#include "newton/schedule.h"
#include "support/newton_test_util.h"
#include "support/test_engine.h"

namespace agmpi::newton_test {
namespace {

const MulEngine engine(test::test_engine());

// ---- Exact integers in the radix, least significant word first ----------------------

using Big = std::vector<int64_t>;

// Carries every word into [0, radix) and drops leading zeros; the value must not be
// negative.
void carry(Big& a, int32_t radix) {
  int64_t c = 0;
  for (int64_t& w : a) {
    const int64_t v = w + c;
    c = v / radix;
    if (v - c * radix < 0) --c;
    w = v - c * radix;
  }
  while (c > 0) {
    a.push_back(c % radix);
    c /= radix;
  }
  while (!a.empty() && a.back() == 0) a.pop_back();
}

// The integer of the first count words of x (most significant first).
Big big_of(const ApNumber& x, int32_t count) {
  Big a(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) a[static_cast<size_t>(count - 1 - i)] = x.words[i];
  return a;
}

// a + v radix^i.
Big plus(Big a, size_t i, int64_t v, int32_t radix) {
  if (a.size() <= i) a.resize(i + 1, 0);
  a[i] += v;
  carry(a, radix);
  return a;
}

// Schoolbook; a sum of products stays below 2^63 for the lengths here (under 10^5 words of
// at most 10^8 each). The loops run on pointers, which a debug build keeps fast.
Big times(const Big& a, const Big& b, int32_t radix) {
  if (a.empty() || b.empty()) return {};
  Big c(a.size() + b.size(), 0);
  const int64_t* pb = b.data();
  const size_t nb = b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t ai = a[i];
    int64_t* pc = c.data() + i;
    for (size_t j = 0; j < nb; ++j) pc[j] += ai * pb[j];
  }
  carry(c, radix);
  return c;
}

// a + b.
Big sum(const Big& a, const Big& b, int32_t radix) {
  Big c = a.size() >= b.size() ? a : b;
  const Big& d = a.size() >= b.size() ? b : a;
  for (size_t i = 0; i < d.size(); ++i) c[i] += d[i];
  carry(c, radix);
  return c;
}

// a radix^s for s >= 0.
Big shifted(Big a, int64_t s) {
  if (!a.empty()) a.insert(a.begin(), static_cast<size_t>(s), 0);
  return a;
}

int compare(const Big& a, const Big& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// |a - b| for a >= b.
Big minus(const Big& a, const Big& b, int32_t radix) {
  Big d = a;
  for (size_t i = 0; i < b.size(); ++i) d[i] -= b[i];
  carry(d, radix);
  return d;
}

// log_radix of a (a > 0), from its top words.
double log_of(const Big& a, int32_t radix) {
  double top = 0.0;
  const size_t n = a.size();
  for (size_t i = 0; i < 4 && i < n; ++i) top = top * radix + static_cast<double>(a[n - 1 - i]);
  const double shown = n < 4 ? 0.0 : static_cast<double>(n - 4);
  return std::log(top) / std::log(static_cast<double>(radix)) + shown;
}

// a radix^pa against b radix^pb: the sign of a radix^pa - b radix^pb.
int compare_scaled(const Big& a, int64_t pa, const Big& b, int64_t pb) {
  const int64_t low = pa < pb ? pa : pb;
  return compare(shifted(a, pa - low), shifted(b, pb - low));
}

// A positive number x over len words as W radix^p, W the integer of its words.
struct Exact {
  Big W;
  int64_t p;
};

Exact exact_of(const ApNumber& x, int32_t len) {
  return {big_of(x, len), int64_t{x.exponent} - (len - 1)};
}

// Whether |y - x^(power/2)| < u = radix^pu for power = 1 (y ~ sqrt(x)) or -1 (y ~
// 1/sqrt(x)): (y - u)^2 x^(-power) < 1 < (y + u)^2 x^(-power), in integers. With
// v = u / radix^p(y), (W -+ v)^2 is W^2 -+ 2 v W + v^2, so one square (and for the
// inverse root one more product) serves both sides. When not, writes an estimate of the
// error in units of u to err.
bool within_unit(const Exact& x, const Exact& y, int64_t pu, int power, int32_t radix,
                 double& err) {
  const int64_t d = pu - y.p;
  const Big one = {1};
  // q = W^2 x^[power < 0], t = 2 v W x^[power < 0] and t2 = v^2 x^[power < 0], all in
  // units of radix^(2 p(y)) (times radix^p(x) for the inverse root).
  Big q, t, t2;
  if (power > 0) {
    q = times(y.W, y.W, radix);
    t = shifted(sum(y.W, y.W, radix), d);
    t2 = shifted(one, 2 * d);
  } else {
    const Big wx = times(y.W, x.W, radix);
    q = times(y.W, wx, radix);
    t = shifted(sum(wx, wx, radix), d);
    t2 = shifted(x.W, 2 * d);
  }
  // What the squares are held against: x (root) or 1 (inverse root), and where.
  const Big& target = power > 0 ? x.W : one;
  const int64_t p_sq = power > 0 ? 2 * y.p : 2 * y.p + x.p;
  const int64_t p_target = power > 0 ? x.p : 0;
  const Big below = minus(sum(q, t2, radix), t, radix);  // (W - v)^2 [x]
  const Big above = sum(sum(q, t, radix), t2, radix);    // (W + v)^2 [x]
  if (compare_scaled(below, p_sq, target, p_target) < 0 &&
      compare_scaled(above, p_sq, target, p_target) > 0) {
    return true;
  }
  // The error from q - target: for the root (y^2 - x) / (2 y u); for the inverse root
  // (y^2 x - 1) / (2 x y u).
  const int64_t low = p_sq < p_target ? p_sq : p_target;
  const Big a = shifted(q, p_sq - low), b = shifted(target, p_target - low);
  const int c = compare(a, b);
  err = 0.0;
  if (c != 0) {
    const Big diff = c > 0 ? minus(a, b, radix) : minus(b, a, radix);
    double l = log_of(diff, radix) + static_cast<double>(low) - std::log(2.0) / std::log(radix) -
               (log_of(y.W, radix) + static_cast<double>(y.p)) - static_cast<double>(pu);
    if (power < 0) l -= log_of(x.W, radix) + static_cast<double>(x.p);
    err = c * std::pow(static_cast<double>(radix), l);
  }
  return false;
}

// ---- The table ---------------------------------------------------------------------

std::string random_digits(uint64_t seed, int64_t count) {
  std::mt19937_64 rng(seed);
  std::string s(static_cast<size_t>(count), '0');
  for (char& ch : s) ch = static_cast<char>('0' + rng() % 10);
  return s;
}

// X as the run's set-up makes it: 1 + 3/sqrt(8), whose root is 1.4355...
void set_up_value(int32_t n, int32_t radix, Number& X) {
  Number t(n);
  set_truncated(decimal_from_text(oracle_text("inv_sqrt_8")), n, radix, t);
  apn_mul_small(engine, n, radix, *t, 3, *X);
  Number one(n);
  apn_one(n, radix, *one);
  apn_add(engine, n, radix, *one, *X, *X);
}

// X = Y^2 (truncated) for Y = 1.0 6 6 6 ... in tenths of the radix: the root's first word
// is 1, and at every step the word after Y's head is 0.6 radix, so each rounding of Y to
// h words moves it up by 0.4 of a unit, the largest drift of one sign that a step meets
// again and again.
void set_rounding_up_square(int32_t n, int32_t radix, Number& X) {
  Big y(static_cast<size_t>(n), 6 * (radix / 10));
  y[static_cast<size_t>(n - 1)] = 1;
  y[static_cast<size_t>(n - 2)] = 0;
  const Big sq = times(y, y, radix);  // 2n - 1 words: Y^2 < 4 < radix at exponent 0
  std::vector<int16_t> words(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    words[static_cast<size_t>(i)] =
        static_cast<int16_t>(sq[sq.size() - 1 - static_cast<size_t>(i)]);
  }
  X.set(1, 0, words);
}

struct Input {
  const char* name;
  // Leading digits of X, followed by random digits; empty for the set-up value. The
  // text "<R^2>" stands for all nines up to the radix squared: X just below R^2 with
  // an odd word exponent, so that Y's first word is near the radix and Z's is 1.
  const char* lead;
};

const Input kInputs[] = {
    {"1.0000...", "1.00000000"},   // Y = 1.0000..., the smallest first word
    {"1.01", "1.01"},              //
    {"1.4355", "1.4355"},          //
    {"1 + 3/sqrt(8)", ""},         // the run's set-up root
    {"(1.0 6 6 6...)^2", "<up>"},  // Y rounds up at every step
    {"just below 2", "1.99999999"},
    {"11.49", "11.49"},  // the AGM's products in a run scaled by 4
    {"7.3", "7.3"},
    {"0.000314", "0.000314"},
    {"just below R^2", "<R^2>"},  // Y = R - ..., Z = 1.000...
};

std::string lead_text(const Input& in, int32_t radix) {
  if (std::string(in.lead) != "<R^2>") return in.lead;
  const int32_t dpw = digits_per_word_of(radix);
  // R^2 - 10^-8 (R^2 - tiny): 2 dpw nines before the point, then eight more.
  return std::string(static_cast<size_t>(2 * dpw), '9') + ".99999999";
}

std::string where_of(const Input& in, int32_t radix, int32_t L, uint64_t seed) {
  std::ostringstream s;
  s << "X " << in.name << " radix " << radix << " L " << L << " seed " << seed;
  return s.str();
}

// Every step of the square root, run as apn_sqrt runs them, on inputs whose first words
// make Y's or Z's first word small, against X at the step's length m (all of X at the
// last): Y within a unit of its word m - 2 of sqrt(X), Z within a unit of its word m2 - 2
// of 1/sqrt(X), and g no more than the residual of the rounded Y shows
// (|X - Y_h^2| < X radix^(1 - g)); then apn_sqrt itself gives that Y.
TEST(NewtonSqrt, EveryStepStaysWithinAUnitOfItsSecondToLastWordWhateverTheFirstWords) {
  struct Size {
    int32_t radix, L;
  };
  const Size sizes[] = {{10, 16},    {10, 256},   {10, 1536},   {100, 16},     {100, 256},
                        {100, 2048}, {10000, 16}, {10000, 256}, {10000, 1536}, {10000, 4096}};
  uint64_t seed = 2024;
  for (const Size& sz : sizes) {
    const int32_t radix = sz.radix, L = sz.L, n = L + 2;
    for (const Input& in : kInputs) {
      ++seed;
      const std::string where = where_of(in, radix, L, seed);
      Number X(n), Y(n), Z(n), T(n);
      Array FA(n), FB(n);
      if (std::string(in.lead).empty()) {
        set_up_value(n, radix, X);
      } else if (std::string(in.lead) == "<up>") {
        set_rounding_up_square(n, radix, X);
      } else {
        const std::string text =
            lead_text(in, radix) + random_digits(seed, 4 * static_cast<int64_t>(n) + 16);
        set_truncated(decimal_from_text(text), n, radix, X);
      }
      const int32_t e0 = start_precision(radix, L);
      apn_sqrt_seed(std::min(e0 + 2, n), radix, *X, *Y, *Z);
      int32_t kept_size = 0;
      bool steps_ok = true, z_failed = false;
      const bool done = run_precision_schedule(n, L, e0, [&](int32_t m, int32_t e) {
        const int32_t h = e / 2 + 1;
        if (!steps_ok) {
          // The first step that fails is reported; the schedule only has to finish.
          return apn_sqrt_step(engine, m, radix, *X, *Y, *Z, *T, e, FA.view(), FB.view(),
                               kept_size);
        }
        // Y rounded to h words, as the step rounds it, and its exact residual.
        Big yh = big_of(*Y, std::min(h, m));
        const int64_t ph = int64_t{Y->exponent} - (std::min(h, m) - 1);
        if (h < m && 2 * Y->words[h] >= radix) yh = plus(yh, 0, 1, radix);
        const int32_t g =
            apn_sqrt_step(engine, m, radix, *X, *Y, *Z, *T, e, FA.view(), FB.view(), kept_size);
        // The step's target is X at its m words (all of X at the last step).
        const Exact xm = exact_of(*X, m);
        const Big y2 = times(yh, yh, radix);
        const int64_t low = 2 * ph < xm.p ? 2 * ph : xm.p;
        const Big a = shifted(xm.W, xm.p - low), b = shifted(y2, 2 * ph - low);
        const int c = compare(a, b);
        // |X - Y_h^2| < X radix^(1 - g), which a zero residual (g = e + 1) meets too.
        const Big resid = c >= 0 ? minus(a, b, radix) : minus(b, a, radix);
        const bool g_ok = compare_scaled(resid, low, xm.W, xm.p + 1 - g) < 0;
        EXPECT_TRUE(g_ok) << where << " e " << e << ": g = " << g << " over-reports";

        const int32_t m2 = newton_half_length(m, h);
        double ey = 0.0, ez = 0.0;
        const bool y_ok =
            within_unit(xm, exact_of(*Y, m), int64_t{Y->exponent} - (m - 2), 1, radix, ey);
        const bool z_ok =
            within_unit(xm, exact_of(*Z, m2), int64_t{Z->exponent} - (m2 - 2), -1, radix, ez);
        EXPECT_TRUE(y_ok) << where << " e " << e << ": Y is off by " << ey
                          << " units of its word m - 2";
        EXPECT_TRUE(z_ok || z_failed)
            << where << " e " << e << ": Z is off by " << ez << " units of its word m2 - 2";
        z_failed = z_failed || !z_ok;
        steps_ok = g_ok && y_ok;
        return g;
      });
      ASSERT_TRUE(done) << where << ": the schedule stalled";
      if (!steps_ok || z_failed) continue;

      Number Y2(n), Z2(n), T2(n);
      ASSERT_EQ(apn_sqrt(engine, n, radix, *X, *Y2, *Z2, *T2, L, FA.view(), FB.view()), 0) << where;
      EXPECT_EQ(Y2->exponent, Y->exponent) << where;
      EXPECT_EQ(Y2.words(n), Y.words(n)) << where << ": apn_sqrt";
    }
  }
}

// newton_add_units at the edges of the normal form: carries and borrows through
// several words, through the first word (the words move by one), and corrections too
// large to make.
TEST(NewtonAddUnits, CarriesAndBorrowsKeepTheNormalForm) {
  struct Case {
    int32_t radix;
    int32_t exponent;
    std::vector<int16_t> words;
    double q;
    bool made;
    int32_t want_exponent;
    std::vector<int16_t> want;
  };
  const Case cases[] = {
      {10000, 0, {1, 2, 3, 4}, 5.4, true, 0, {1, 2, 3, 9}},
      {10000, 0, {1, 2, 3, 4}, -5.6, true, 0, {1, 2, 2, 9998}},
      {10000, 3, {7, 9999, 9999, 9999}, 1.0, true, 3, {8, 0, 0, 0}},
      {10000, 0, {9999, 9999, 9999, 9999}, 3.0, true, 1, {1, 0, 0, 0}},
      {10, -2, {9, 9, 9, 8}, 2.0, true, -1, {1, 0, 0, 0}},
      {10000, 0, {1, 0, 0, 2}, -3.0, true, -1, {9999, 9999, 9999, 0}},
      {10, 0, {1, 0, 0, 0, 0}, -1.0, true, -1, {9, 9, 9, 9, 0}},
      {100, 0, {1, 0, 0, 0}, -12345.0, true, -1, {98, 76, 55, 0}},
      {100, 0, {3, 0, 0, 0}, 500000.0, false, 0, {3, 0, 0, 0}},
      {10000, 0, {5, 0, 0, 0}, 1e300, false, 0, {5, 0, 0, 0}},
      {10000, 0, {5, 0, 0, 0}, std::nan(""), false, 0, {5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto len = static_cast<int32_t>(c.words.size());
    Number x(len);
    x.set(1, c.exponent, c.words);
    std::ostringstream where;
    where << "radix " << c.radix << " exponent " << c.exponent << " q " << c.q << " words";
    for (int16_t w : c.words) where << ' ' << w;
    EXPECT_EQ(newton_add_units(len, c.radix, *x, c.q), c.made) << where.str();
    EXPECT_EQ(x->sign, 1) << where.str();
    EXPECT_EQ(x->exponent, c.want_exponent) << where.str();
    EXPECT_EQ(x.words(len), c.want) << where.str();
  }
}

}  // namespace
}  // namespace agmpi::newton_test
