// Squares and products of numbers: convert, one frequency-domain operation, convert back.
// Both operands are converted before the result is written, so the result may be either.
#include "fftmul/fftmul.h"

namespace agmpi {

void apn_square(int32_t n, int32_t radix, const ApNumber& x, ApNumber& out, int32_t N, FftArray D) {
  apn_to_fft(n, radix, N, 0, x, D);
  fft_square(N, D);
  fft_to_apn(n, radix, N, D, out);
}

void apn_square_keep(int32_t n, int32_t radix, const ApNumber& x, ApNumber& out, int32_t N,
                     FftArray DA, FftArray DB) {
  apn_to_fft(n, radix, N, 0, x, DA);
  fft_square_keep(N, DA, DB);
  fft_to_apn(n, radix, N, DB, out);
}

void apn_square_kept(int32_t n, int32_t radix, FftArray DA, ApNumber& out, int32_t N) {
  fft_square_kept(N, DA);
  fft_to_apn(n, radix, N, DA, out);
}

void apn_multiply(int32_t n, int32_t radix, const ApNumber& x, const ApNumber& y, ApNumber& out,
                  int32_t N, FftArray DA, FftArray DB) {
  apn_to_fft(n, radix, N, 0, x, DA);
  apn_to_fft(n, radix, N, 0, y, DB);
  fft_multiply(N, DA, DB);
  fft_to_apn(n, radix, N, DB, out);
}

}  // namespace agmpi
