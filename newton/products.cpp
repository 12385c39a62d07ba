// Products of numbers at their full length n = N + 2 from transforms of length N.
//
// A transform of length N takes the first N/2 + 1 words of each operand, its head.
// The rest of a number, its tail from word i on, also fits one transform, so
// A B = head(A) head(B) + head(A) tail(B) + tail(A) head(B) + tail(A) tail(B). The last
// term starts at least 2i - 1 >= N + 1 words below the product's first word, in its
// last word or beyond, and is left out. The tails start at the first word from
// N/2 + 1 on that is non-zero in some operand, so that the lead of a tail
// product, which carries its sign, is not zero; in apn_multiply_full both tails start
// at the same word, so the two cross products have the same exponent and are summed
// as spectra before one backward transform.

#include <algorithm>

#include "fftmul/fftmul_kept.h"
#include "newton/newton.h"
#include "newton/newton_internal.h"
#include "run/check.h"

namespace agmpi {

namespace {

// The first word from N/2 + 1 on at which A or B has a non-zero word, or n. A word is
// never negative, so their sum is zero only when both are.
int32_t common_tail_start(int32_t n, int32_t N, const ApNumber& A, const ApNumber& B) {
  int32_t i = N / 2 + 1;
  while (i < n && A.words[i] + B.words[i] == 0) ++i;
  return i;
}

// The length at which a product with a tail is converted back: N/2 + 2 at n = N + 2.
int32_t tail_product_length(int32_t n, int32_t i) {
  return std::max(n - i, n / 2 + 1);
}

}  // namespace

void apn_multiply_full(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& A,
                       const ApNumber& B, ApNumber& P, ApNumber& T, int32_t N, FftArray FA,
                       FftArray FB, FftArray FC) {
  AGMPI_CHECK(apn_radix_supported(radix));
  // The tails must fit one transform of length N: n - (N/2 + 1) <= N/2 + 1.
  AGMPI_CHECK(fftmul_length_supported(N) && n >= 1 && n <= N + 2);
  AGMPI_CHECK(T.words != A.words && T.words != B.words && T.words != P.words);
  const int32_t i = common_tail_start(n, N, A, B);
  const int32_t m3 = tail_product_length(n, i);

  // FC = spectrum of head(A) tail(B); FA keeps head(A).
  apn_to_fft(engine, n, radix, N, 0, A, FA);
  apn_to_fft(engine, n, radix, N, i, B, FC);
  fft_product_spectrum(engine, N, FA, FC);

  // T = head(A) head(B); FB keeps head(B).
  apn_to_fft(engine, n, radix, N, 0, B, FB);
  fft_multiply_into_kept(engine, N, FB, FA);
  fft_to_apn(engine, n, radix, N, FA, T);

  // FC += spectrum of head(B) tail(A), then one backward transform for both.
  apn_to_fft(engine, n, radix, N, i, A, FA);
  fft_multiply_add_kept(engine, N, FB, FA, FC);
  fft_to_apn(engine, m3, radix, N, FC, P);
  newton_clear_words(m3, n, P);
  apn_add(engine, n, radix, P, T, P);
}

void apn_multiply_head_keep(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& A,
                            const ApNumber& B, ApNumber& P, ApNumber& T, int32_t N, FftArray FA,
                            FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  // The tails must fit one transform of length N: n - (N/2 + 1) <= N/2 + 1.
  AGMPI_CHECK(fftmul_length_supported(N) && n >= 1 && n <= N + 2);
  AGMPI_CHECK(T.words != A.words && T.words != B.words && T.words != P.words);
  const int32_t i = newton_first_nonzero(N / 2 + 1, n, B);
  const int32_t m3 = tail_product_length(n, i);

  apn_multiply(engine, n, radix, A, B, T, N, FA, FB);
  apn_to_fft(engine, n, radix, N, i, B, FB);
  fft_multiply_kept(engine, N, FA, FB);
  fft_to_apn(engine, m3, radix, N, FB, P);
  newton_clear_words(m3, n, P);
  apn_add(engine, n, radix, P, T, P);
}

void apn_multiply_head_kept(const MulEngine& engine, int32_t n, int32_t radix, FftArray FA,
                            const ApNumber& A, ApNumber& P, ApNumber& T, int32_t N, FftArray FB) {
  AGMPI_CHECK(apn_radix_supported(radix));
  // The tails must fit one transform of length N: n - (N/2 + 1) <= N/2 + 1.
  AGMPI_CHECK(fftmul_length_supported(N) && n >= 1 && n <= N + 2);
  AGMPI_CHECK(T.words != A.words && T.words != P.words);
  const int32_t i = newton_first_nonzero(N / 2 + 1, n, A);
  const int32_t m3 = tail_product_length(n, i);

  apn_to_fft(engine, n, radix, N, i, A, FB);
  fft_multiply_kept(engine, N, FA, FB);
  fft_to_apn(engine, m3, radix, N, FB, T);
  newton_clear_words(m3, n, T);
  apn_square_kept(engine, n, radix, FA, P, N);
  apn_add(engine, n, radix, P, T, P);
}

}  // namespace agmpi
