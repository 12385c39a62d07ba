// The states an FftArray's header records, and the checks that hold each operation to
// the states its contract names: a kept-spectrum chain broken anywhere stops a debug
// build at the call that breaks it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "fftmul/fftmul_kept.h"
#include "support/fftmul_oracle.h"
#include "support/test_engine.h"

namespace agmpi::test {
namespace {

const MulEngine engine(test_engine());

Num number(int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  return make_num(n, 10000, Kind::kRandom, 1, 0, rng);
}

// Every operation leaves the states its contract names, at the length it ran at.
TEST(ArrayStates, EveryOperationLeavesTheStateItsContractNames) {
  constexpr int32_t N = 64, n = N + 2;
  Num x = number(n, 1), y = number(n, 2);
  const auto digits = [&](Arr& a, Num& v) {
    apn_to_fft(engine, n, 10000, N, 0, v.rec(), a.view());
  };
  const auto is = [](const Arr& a, FftState state) {
    return a.head().state == state && a.head().N == N;
  };
  Arr A(N), B(N), S(N);
  EXPECT_EQ(A.head().state, FftState::kNone);
  digits(A, x);
  EXPECT_TRUE(is(A, FftState::kDigits));
  EXPECT_EQ(A.head().filled, N / 2 + 2);  // N/2 + 1 words, made even
  fft_square(engine, N, A.view());
  EXPECT_TRUE(is(A, FftState::kConvolution));
  Num out = number(n, 3);
  ApNumber r = out.rec();
  fft_to_apn(engine, n, 10000, N, A.view(), r);
  EXPECT_TRUE(is(A, FftState::kNone));

  digits(A, x);
  digits(B, y);
  fft_product_spectrum(engine, N, A.view(), B.view());
  EXPECT_TRUE(is(A, FftState::kSpectrum));
  EXPECT_TRUE(is(B, FftState::kProductSpectrum));
  digits(S, y);
  fft_multiply_add_kept(engine, N, A.view(), S.view(), B.view());
  EXPECT_TRUE(is(A, FftState::kSpectrum));
  EXPECT_TRUE(is(S, FftState::kNone));
  EXPECT_TRUE(is(B, FftState::kConvolution));
  digits(S, y);
  fft_multiply_kept(engine, N, A.view(), S.view());
  EXPECT_TRUE(is(A, FftState::kSpectrum));
  EXPECT_TRUE(is(S, FftState::kConvolution));
  digits(B, x);
  fft_multiply_into_kept(engine, N, B.view(), A.view());
  EXPECT_TRUE(is(B, FftState::kSpectrum));
  EXPECT_TRUE(is(A, FftState::kConvolution));
  fft_square_kept(engine, N, B.view());
  EXPECT_TRUE(is(B, FftState::kConvolution));
  digits(A, x);
  fft_square_keep(engine, N, A.view(), B.view());
  EXPECT_TRUE(is(A, FftState::kSpectrum));
  EXPECT_TRUE(is(B, FftState::kConvolution));
  EXPECT_LT(fft_error_test(engine, n, 10, N, S.view()), 0.4);
  EXPECT_TRUE(is(S, FftState::kNone));
}

// In a release build the checks are compiled out, and a forward transform handed an
// array whose header is not digits at its own length reads the whole region rather than
// trust a count from elsewhere: digits written at a longer length and then squared at a
// shorter one give the square of what the shorter region holds.
TEST(ArrayStates, ATransformTrustsTheDigitCountOnlyAtItsOwnLength) {
  constexpr int32_t N = 16;
  Arr A(2 * N);
  Num x = number(2 * N + 2, 4);
  apn_to_fft(engine, 2 * N + 2, 10000, 2 * N, 0, x.rec(), A.view());
  EXPECT_EQ(fft_array_filled(A.view(), 2 * N), 2 * N / 2 + 2);
  EXPECT_EQ(fft_array_filled(A.view(), N), N);
  fft_array_set(A.view(), FftState::kSpectrum, 2 * N);
  EXPECT_EQ(fft_array_filled(A.view(), 2 * N), 2 * N);
}

// Each state rule, broken once: the operation stops at its check in a debug build.
TEST(ArrayStates, DebugBuildsStopAnOperationHandedTheWrongState) {
#if defined(NDEBUG)
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int32_t N = 16, n = N + 2;
  Num x = number(2 * n, 5);
  Num out = number(n, 6);
  Arr A(2 * N), B(2 * N), S(2 * N);
  const auto digits = [&](Arr& a, int32_t length) {
    apn_to_fft(engine, length + 2, 10000, length, 0, x.rec(), a.view());
  };
  const auto spectrum = [&](Arr& a, int32_t length) {
    Arr scratch(2 * N);
    digits(a, length);
    fft_square_keep(engine, length, a.view(), scratch.view());
  };
  const auto convolution = [&](Arr& a, int32_t length) {
    digits(a, length);
    fft_square(engine, length, a.view());
  };
  const auto to_apn = [&](Arr& a) {
    ApNumber r = out.rec();
    fft_to_apn(engine, n, 10000, N, a.view(), r);
  };
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a spectrum where digits are due",
       [&] {
         spectrum(A, N);
         fft_square(engine, N, A.view());
       }},
      {"digits from a longer length",
       [&] {
         digits(A, 2 * N);
         fft_square(engine, N, A.view());
       }},
      {"a convolution where digits are due",
       [&] {
         convolution(A, N);
         digits(B, N);
         fft_multiply(engine, N, A.view(), B.view());
       }},
      {"digits where a kept spectrum is due",
       [&] {
         digits(A, N);
         fft_square_kept(engine, N, A.view());
       }},
      {"a kept spectrum from a longer length",
       [&] {
         spectrum(A, 2 * N);
         digits(B, N);
         fft_multiply_kept(engine, N, A.view(), B.view());
       }},
      {"multiply into a spectrum that is not kept",
       [&] {
         digits(A, N);
         convolution(B, N);
         fft_multiply_into_kept(engine, N, A.view(), B.view());
       }},
      {"multiply-add onto a convolution instead of a product spectrum",
       [&] {
         spectrum(A, N);
         digits(B, N);
         convolution(S, N);
         fft_multiply_add_kept(engine, N, A.view(), B.view(), S.view());
       }},
      {"a conversion of digits that were never multiplied",
       [&] {
         digits(A, N);
         to_apn(A);
       }},
      {"a conversion of a spent convolution",
       [&] {
         convolution(A, N);
         to_apn(A);
         to_apn(A);
       }},
      {"a conversion of a convolution from a longer length",
       [&] {
         convolution(A, 2 * N);
         to_apn(A);
       }},
      {"a square kept in its own operand",
       [&] {
         digits(A, N);
         fft_square_keep(engine, N, A.view(), A.view());
       }},
      {"the round-off measure of digits",
       [&] {
         digits(A, N);
         fft_error_measure(engine, 10000, N, A.view());
       }},
  };
  for (const Case& c : cases) EXPECT_DEATH(c.call(), "precondition failed") << c.what;
#endif
}

}  // namespace
}  // namespace agmpi::test
