// Digit words to FftArray and back.
//
// A number enters the transform as balanced digits: every word from the third on is
// moved into -R/2 .. R/2 by borrowing one from the word above. That halves the size of
// the convolution's coefficients and so the round-off of the transforms. The leading
// word stays as it is, so that the product of two leading words is the exact leading
// coefficient of the product; the leads of the arrays' headers carry that coefficient
// (and the sign) past the transforms, which lets fft_to_apn separate it from the coefficient that
// the cyclic convolution wraps onto the same place.
//
// On the way back every coefficient is rounded to the nearest integer and carried in
// base R. The chain divides by R only through multiplications by 1/R and 1/R^2, whose
// quotients it corrects to exact ones, and before it a short tail estimate rounds the
// result to nearest at its last word.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fftmul/balance.h"
#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "run/check.h"

namespace agmpi {

namespace {

// Lanes of the carry chain in fft_to_apn: as many as the fastest build runs.
constexpr int32_t kChainLanes = 4 * kMulChainMaxVecs;

// One part's balancing, in the build the engine names.
void balance(const Engine& engine, int32_t last, int32_t radix, const int16_t* w, double* el,
             MulBalancePart& p) {
#if defined(__x86_64__)
  if (engine.isa == Isa::avx2) {
    fftmul_balance_part_avx2(last, radix, w, el, p);
    return;
  }
#else
  static_cast<void>(engine);
#endif
  fftmul_balance_part_portable(last, radix, w, el, p);
}

// Every distance from an integer of a product's coefficients above this stops the run.
// The radix rule admits no radix whose margin for the worst products reaches 0.4, so a
// product of a run it admits stays below that; 0.45 keeps a twentieth of a unit of room
// above it and as much below one half, where a coefficient would round to the wrong
// integer.
constexpr double kRoundoffLimit = 0.45;

// Records what the conversion found: the largest distance, and the first failure of
// the run with its check and value. expected is the sum all N + 1 coefficients must
// have, the product of the operands' digit sums.
void record_check(ProductWatch& watch, const MulCheck& chk, uint64_t expected, int32_t radix,
                  int32_t N) {
  watch.roundoff = std::max(watch.roundoff, chk.distance);
  if (watch.failed) return;
  const char* check = nullptr;
  double value = 0.0;
  if (chk.out_of_range) {
    check = "range";
    value = chk.largest;
  } else if (!(chk.distance <= kRoundoffLimit)) {
    check = "rounding";
    value = chk.distance;
  } else if (chk.sum != expected) {
    check = "sum";
    value = static_cast<double>(static_cast<int64_t>(chk.sum - expected));
  }
  if (check == nullptr) return;
  watch.failed = true;
  watch.check = check;
  watch.value = value;
  watch.N = N;
  watch.radix = radix;
}

#ifdef AGMPI_TEST_HOOKS
// The tests' build of the program can move one coefficient of every product of
// transform length 64 or more before it is read (AGMPI_TEST_PRODUCT_FAULT = "0.5", "1"
// or "1e18", in units of a coefficient), so that a test sees a faulty product stop the
// whole run. The release program has none of this.
void move_a_coefficient(int32_t N, double* c) {
  const char* fault = std::getenv("AGMPI_TEST_PRODUCT_FAULT");
  if (fault != nullptr && N >= 64) c[N / 3 - 1] += std::strtod(fault, nullptr) * (N / 2);
}
#else
void move_a_coefficient(int32_t, double*) {}
#endif

}  // namespace

void apn_to_fft(const Engine& engine, int32_t n, int32_t radix, int32_t N, int32_t s,
                const ApNumber& x, FftArray D) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1 && s >= 0);
  double* c = D.data;
  int32_t m = 0;
  int32_t w0 = 0;
  if (n > s) {
    m = std::min(N / 2 + 1, n - s);
    w0 = x.words[s];
  }
  // The word of c[p] is w[p] (c[0] is w0 itself); the words 2 .. last are balanced, the
  // second is not.
  const int16_t* w = x.words + s;
  const int32_t last = m - 1;
  const int32_t balanced = std::max(0, last - 1);
  // c[m .. N - 1] are zero: the header's count says so, and only the one that shares a
  // complex value with c[m - 1] is written.
  const int32_t filled = m + (m & 1);
  if (filled > m) c[m] = 0.0;
  const int32_t parts = fftmul_parts(engine, N);
  MulBalancePart part[kSplitMaxParts];
  engine_for(engine, parts, [&](int32_t p) {
    part[p].lo = 2 + split_start(balanced, parts, p);
    part[p].hi = 1 + split_start(balanced, parts, p + 1);
    balance(engine, last, radix, w, c, part[p]);
  });
  // What leaves word 2, the first word of the first part that has any, goes into the
  // second word.
  int32_t carry = 0;
  for (int32_t p = 0; p < parts; ++p) {
    if (part[p].lo <= part[p].hi) {
      carry = part[p].out;
      break;
    }
  }
  // The sum of c[1 .. m - 1]: the words' sum less R - 1 for every carry, since a carry
  // takes R from one element and gives one to the element above.
  int64_t sum = w0;
  if (m > 1) {
    c[1] = static_cast<double>(w[1] + carry);
    sum += w[1];
    for (int32_t p = 0; p < parts; ++p) sum += part[p].words - (radix - 1) * part[p].carries;
  }
  c[0] = static_cast<double>(w0);
  fft_array_set_digits(D, N, filled, static_cast<double>(x.exponent - s),
                       static_cast<double>(w0 * x.sign), static_cast<uint64_t>(sum));
}

void fft_to_apn(const MulEngine& engine, int32_t n, int32_t radix, int32_t N, FftArray D,
                ApNumber& out) {
  AGMPI_CHECK(fftmul_length_supported(N));
  AGMPI_CHECK(apn_radix_supported(radix));
  AGMPI_CHECK(n >= 1);
  AGMPI_CHECK(fft_array_is(D, FftState::kConvolution, N));
  // c[0 .. N - 1] the coefficients 0 .. N - 1, c[N] the one wrapped onto coefficient 0.
  double* c = D.data;
  const FftHeader head = *D.header;
  fft_array_set(D, FftState::kNone, N);
  move_a_coefficient(N, c);
  const MulChainScale k = fftmul_chain_scale(radix, N);
  const double R = k.radix;

  // The lead is the exact leading coefficient; whatever c[0] holds beyond it is
  // coefficient N, which the cyclic convolution wrapped onto coefficient 0.
  const double P = head.lead;
  const uint64_t expected = head.sum;
  const double e = std::fabs(P) * (N * 0.5);
  int32_t h = std::fabs(P) + 0.5 >= R ? 1 : 0;  // the leading coefficient fills two words
  c[N] = c[0] - e;
  c[0] = e;

  const int32_t L = std::min(n, N + 1 + h);
  if (L < n) std::memset(out.words + L, 0, sizeof(int16_t) * static_cast<size_t>(n - L));

  // Rounding at the last word: the coefficients below it, weighted down by 1/R each,
  // as far as they can still change a double, give the tail T in units of the first
  // coefficient below the last word; the carry into the last word is T / R rounded to
  // nearest. (Adding a half to T before the division as well would round up every tail
  // from (R - 1) / 2R of a unit on, 86.49 to 87 at radix 10.)
  const int32_t j0 = L - h;
  int32_t j1 = j0 - 1;  // the last coefficient the tail estimate reads
  for (double weight = 1.0; j1 < N && weight >= 0x1p-52; weight = weight * k.inv_radix) ++j1;

  // The words read c[0 .. L - h - 1], the tail estimate c[j0 .. j1], and a short working
  // length leaves the coefficients above them unread. The check takes all N + 1,
  // c[0 .. N], before anything converts them: only the whole sum can be held
  // against the operands' digit sums, and a coefficient that rounds to a wrong integer
  // is a fault of the product wherever it lies. So the range and the rounding check
  // apply to the unread ones too: their sum means nothing unless each of them is in
  // range and near an integer, and the transform's round-off is spread over all of
  // them alike. One that fails the range check enters as 0.
  const int32_t parts = fftmul_parts(engine, N);
  MulCheck chk{0.0, false, 0};
  fftmul_check_coefficients_parts(engine, k, c, N + 1, chk, parts);

  double T = 0.0;
  double weight = 1.0;
  for (int32_t j = j0; j <= j1; ++j) {
    T = T + c[j] * weight;
    weight = weight * k.inv_radix;
  }
  const double r = T * k.scale * k.inv_r2;
  MulCarry st;
  st.t = static_cast<int32_t>(r) - 1;
  st.v = static_cast<int32_t>((r - st.t) * R + 0.5);

  // Words 1 .. L - 1; word i takes coefficient c[i - h].
  if (L > 1) {
    st = fftmul_carry_chain_parts(engine, k, c + 1 - h, out.words + 1, L - 1, st, kChainLanes,
                                  parts);
  }

  double W = st.t * R + 0.5 + st.v;
  if (h == 0) W = W + c[0] * k.scale;
  if (engine.watch != nullptr) record_check(*engine.watch, chk, expected, radix, N);
  const int32_t Q = static_cast<int32_t>(W * k.inv_radix);
  const int32_t U = static_cast<int32_t>(W - R * Q);
  out.words[0] = static_cast<int16_t>(U);
  if (Q > 0) {
    // The leading value reached R through carries from below: one more word in front,
    // and the last one drops off unrounded.
    if (n > 1) std::memmove(out.words + 1, out.words, sizeof(int16_t) * static_cast<size_t>(n - 1));
    out.words[0] = static_cast<int16_t>(Q);
    h = h + 1;
  }

  // floor(exponent + 0.5 + h), also for negative exponents.
  const double f = head.exponent + 0.5 + h;
  const int32_t a = static_cast<int32_t>(f);
  const int32_t exponent = static_cast<int32_t>(f - (a - 1)) + a - 1;

  if (out.words[0] == 0) {
    // A zero leading word means a zero product, or a lead of 0 from an operand
    // that did not start with a non-zero word. Either way the result is the number zero,
    // and zero has all words 0: leaving stray words behind would corrupt later sums.
    std::memset(out.words, 0, sizeof(int16_t) * static_cast<size_t>(n));
    out.sign = 0;
    out.exponent = 0;
  } else {
    out.sign = P > 0.5 ? 1 : -1;
    out.exponent = exponent;
  }
}

}  // namespace agmpi
