// Squares and products of ApNumbers as cyclic convolutions of their digit words.
//
// An FftArray is a view of nfft + 4 doubles owned by the caller. At transform length
// N an operation uses element 0 (the exponent element), elements 1 .. N (the transform
// region, N/2 complex values), element N + 1 (the lead element: sign x leading word),
// element N + 2 (the sum element: the digit sum, or the sum a product's coefficients
// must have, which the product check holds them against) and element N + 3 (the zero
// mark: where the digits end, so that the zeros after them are neither written nor
// read; see fftmul_internal.h). It is in one
// of three states that the array does not record: digits (from
// apn_to_fft), spectrum (a kept spectrum when left for later products) or
// convolution (read by fft_to_apn). Each operation below states what it expects and
// what it leaves; callers chain kept spectra on that basis.
//
// From transform length 2^15 on, the conversions and the frequency-domain pass share
// their work among the workers of engine.pool (the transforms are fft/'s business); the
// results are the same bits at any worker count.
//
// Preconditions, checked in debug builds: N is a transform length (below) of at most
// the arrays' nfft, radix is 10, 100, 1000 or 10000, n >= 1.
#pragma once

#include <cstdint>

#include "apnum/apnum.h"
#include "fft/fft.h"
#include "run/check.h"

namespace agmpi {

struct FftArray {
  double* el;  // elements 0 .. N + 2
};

// The transform lengths: powers of two from 2 on, and m 2^k for m = 3, 5 and 7 with
// 2^k >= 4, so that the middle bin N/2 is one of its own.
constexpr bool fftmul_length_supported(int64_t N) {
  const int64_t m = check_odd_part(N);
  return fft_length_supported(N) && (m == 1 || N / m >= 4);
}

// Doubles an array needs for transforms of length up to N.
constexpr int64_t fft_array_doubles(int64_t N) {
  return N + 4;
}

// The product check. fft_to_apn checks every coefficient c of a convolution, in units of c s (s =
// 2/N): (a) finite and |c s| <= (N/2 + 17) R^2, (b) its distance d from the nearest integer at most
// kRoundoffLimit (0.45), and (c) the sum of all N + 1 rounded coefficients, whether or not the
// conversion needs them, equal, modulo 2^64, to the product of the operands' digit sums. A
// ProductWatch that the engine points to keeps the largest d of the run and the first product that
// failed.
struct ProductWatch {
  double roundoff = 0.0;   // the largest d seen
  bool failed = false;     // a product failed a check; the rest describe the first
  const char* check = "";  // "range", "rounding" or "sum"
  double value = 0.0;      // the largest |c s|, the largest d, or the sum's difference
  int32_t N = 0;           // its transform length
  int32_t radix = 0;       // and radix
};

// fftmul's context: the run's engine and the watch its products report to (none when
// null). The conversion from an Engine is explicit, so that no call on the way down can
// drop the watch by passing the bare engine on.
struct MulEngine : Engine {
  ProductWatch* watch = nullptr;
  explicit MulEngine(const Engine& run, ProductWatch* product_watch = nullptr)
      : Engine(run), watch(product_watch) {}
};

// D = digits state of x's words from index s on (at most N/2 + 1 of them).
void apn_to_fft(const Engine& engine, int32_t n, int32_t radix, int32_t N, int32_t s,
                const ApNumber& x, FftArray D);
// out = the convolution that D holds, rounded to nearest at its last word, carried,
// at most n words, normal form. D is spent afterwards.
void fft_to_apn(const MulEngine& engine, int32_t n, int32_t radix, int32_t N, FftArray D,
                ApNumber& out);

// Frequency-domain operations (the ones that keep spectra for later products are in
// fftmul/fftmul_kept.h). On entry / on return:
// fft_square             D data                 -> D convolution of D x D
void fft_square(const Engine& engine, int32_t N, FftArray D);
// fft_multiply           A, B data              -> A kept; B convolution A x B
void fft_multiply(const Engine& engine, int32_t N, FftArray A, FftArray B);

// Number operations; head(x) is the first min(N/2 + 1, n) words of x.
// out = head(x)^2; out may be x; D spent.
void apn_square(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x, ApNumber& out,
                int32_t N, FftArray D);
// out = head(x) x head(y); out may be x or y; DA keeps the spectrum of head(x); DB spent.
void apn_multiply(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x,
                  const ApNumber& y, ApNumber& out, int32_t N, FftArray DA, FftArray DB);

// Round-off self-test: twice the largest distance from an integer of a scaled
// coefficient of the worst-case square at this radix and length. D is overwritten.
double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D);

}  // namespace agmpi
