// Squares and products of ApNumbers as cyclic convolutions of their digit words.
//
// An FftArray is one block of caller-owned memory: a header (FftHeader) and, after it,
// the data doubles. The header records what the data holds and for which transform
// length, so that an operation checks (AGMPI_CHECK) that it is handed what it needs and
// a broken chain of kept spectra stops a debug build at the call that breaks it. Every
// operation below states the state it takes and the state it leaves; nothing else
// writes a header.
//
// From transform length 2^15 on, the conversions and the frequency-domain pass share
// their work among the workers of engine.pool (the transforms are fft/'s business); the
// results are the same bits at any worker count.
//
// Preconditions, checked in debug builds: N is a transform length (below) of at most
// the array's capacity, radix is 10, 100, 1000 or 10000, n >= 1.
#pragma once

#include <cstdint>
#include <new>

#include "apnum/apnum.h"
#include "fft/fft.h"
#include "run/check.h"

namespace agmpi {

// What an array's data holds.
//   kNone              nothing of use (a new array, or one a conversion has spent)
//   kDigits            balanced digits: data[0 .. filled - 1] hold them, the rest of
//                      data[0 .. N - 1] stands for zeros without having been written
//   kSpectrum          a kept spectrum, split and ready for further products
//   kProductSpectrum   the spectrum of a product, not merged back
//   kConvolution       a product's coefficients, merged and transformed back
enum class FftState : int32_t { kNone = 0, kDigits, kSpectrum, kProductSpectrum, kConvolution };

// The header at the start of an array's block. Its fields travel through the products
// beside the data: the frequency-domain operations multiply (and add) the leads and the
// sums and add the exponents as the products of the numbers do.
struct FftHeader {
  FftState state;
  int32_t N;         // the transform length the data belongs to
  int32_t filled;    // kDigits: the leading data doubles that may be non-zero
  int32_t reserved;  // zero; the header has no padding, so that it compares as bytes
  double exponent;   // the power of the radix weighting coefficient 0
  double lead;       // sign x leading word; in a product the exact leading coefficient
  uint64_t sum;      // the digit sum, or the sum a product's coefficients must have,
                     // modulo 2^64, which the product check holds them against
};

// A view of one array: its header and its data, data[0 .. N - 1] the transform region
// (N/2 complex values) and data[N] the place where fft_to_apn lays the coefficient that
// the cyclic convolution wraps onto coefficient 0. Passed by value, every copy sees the
// one header in the block.
struct FftArray {
  FftHeader* header;
  double* data;
};

// The header takes one cache line, so that data starts on one where the block does.
inline constexpr int64_t kFftHeaderBytes = 64;
static_assert(sizeof(FftHeader) <= kFftHeaderBytes);

// The transform lengths: powers of two from 2 on, and m 2^k for m = 3, 5 and 7 with
// 2^k >= 4, so that the middle bin N/2 is one of its own.
constexpr bool fftmul_length_supported(int64_t N) {
  const int64_t m = check_odd_part(N);
  return fft_length_supported(N) && (m == 1 || N / m >= 4);
}

// Bytes of an array block for transforms of length up to N, a multiple of
// kFftHeaderBytes; blocks aligned to 64 bytes keep every transform on cache lines.
constexpr int64_t fft_array_bytes(int64_t N) {
  const int64_t bytes = kFftHeaderBytes + (N + 1) * int64_t{sizeof(double)};
  return (bytes + kFftHeaderBytes - 1) / kFftHeaderBytes * kFftHeaderBytes;
}

// The array in a block of fft_array_bytes bytes, its header as the block holds it.
inline FftArray fft_array_view(void* block) {
  return FftArray{static_cast<FftHeader*>(block),
                  reinterpret_cast<double*>(static_cast<char*>(block) + kFftHeaderBytes)};
}
// The array in a new block: its header made, in state kNone (as a zeroed block is).
inline FftArray fft_array_make(void* block) {
  new (block) FftHeader{};
  return fft_array_view(block);
}

// Whether the array holds state at transform length N.
inline bool fft_array_is(FftArray D, FftState state, int32_t N) {
  return D.header->state == state && D.header->N == N;
}
// The array now holds state at transform length N.
inline void fft_array_set(FftArray D, FftState state, int32_t N) {
  D.header->state = state;
  D.header->N = N;
}
// The array holds digits at N, the leading filled data doubles written (filled even),
// with the exponent, lead and digit sum of the number they stand for.
inline void fft_array_set_digits(FftArray D, int32_t N, int32_t filled, double exponent,
                                 double lead, uint64_t sum) {
  *D.header = FftHeader{FftState::kDigits, N, filled, 0, exponent, lead, sum};
}
// The leading data doubles that a forward transform at N must read: filled for digits
// at N, all N otherwise (in a release build an array in another state is transformed
// whole rather than trusted).
inline int32_t fft_array_filled(FftArray D, int32_t N) {
  return fft_array_is(D, FftState::kDigits, N) ? D.header->filled : N;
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

// D in any state -> D kDigits at N: x's words from index s on (at most N/2 + 1 of them).
void apn_to_fft(const Engine& engine, int32_t n, int32_t radix, int32_t N, int32_t s,
                const ApNumber& x, FftArray D);
// D kConvolution at N -> D kNone: out = the convolution that D holds, rounded to nearest
// at its last word, carried, at most n words, normal form.
void fft_to_apn(const MulEngine& engine, int32_t n, int32_t radix, int32_t N, FftArray D,
                ApNumber& out);

// Frequency-domain operations (the ones that keep spectra for later products are in
// fftmul/fftmul_kept.h). On entry / on return, every state at transform length N:
// fft_square             D kDigits              -> D kConvolution of D x D
void fft_square(const Engine& engine, int32_t N, FftArray D);
// fft_multiply           A, B kDigits           -> A kSpectrum; B kConvolution of A x B
void fft_multiply(const Engine& engine, int32_t N, FftArray A, FftArray B);

// Number operations; head(x) is the first min(N/2 + 1, n) words of x.
// out = head(x)^2; out may be x; D kNone after.
void apn_square(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x, ApNumber& out,
                int32_t N, FftArray D);
// out = head(x) x head(y); out may be x or y; DA kSpectrum of head(x) after, DB kNone.
void apn_multiply(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x,
                  const ApNumber& y, ApNumber& out, int32_t N, FftArray DA, FftArray DB);

// Round-off self-test: twice the largest distance from an integer of a scaled
// coefficient of the worst-case square at this radix and length. D in any state ->
// D kNone.
double fft_error_test(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D);

}  // namespace agmpi
