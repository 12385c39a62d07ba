// Squares and products of numbers: convert, one frequency-domain operation, convert back.
// Both operands are converted before the result is written, so the result may be either.
// The conversions and the frequency-domain operations check the arguments.
#include "fftmul/fftmul.h"
#include "fftmul/fftmul_kept.h"

namespace agmpi {

void apn_square(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x, ApNumber& out,
                int32_t N, FftArray D) {
  apn_to_fft(engine, n, radix, N, 0, x, D);
  fft_square(engine, N, D);
  fft_to_apn(engine, n, radix, N, D, out);
}

void apn_square_keep(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x,
                     ApNumber& out, int32_t N, FftArray DA, FftArray DB) {
  apn_to_fft(engine, n, radix, N, 0, x, DA);
  fft_square_keep(engine, N, DA, DB);
  fft_to_apn(engine, n, radix, N, DB, out);
}

void apn_square_kept(const MulEngine& engine, int32_t n, int32_t radix, FftArray DA, ApNumber& out,
                     int32_t N) {
  fft_square_kept(engine, N, DA);
  fft_to_apn(engine, n, radix, N, DA, out);
}

void apn_multiply(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x,
                  const ApNumber& y, ApNumber& out, int32_t N, FftArray DA, FftArray DB) {
  apn_to_fft(engine, n, radix, N, 0, x, DA);
  apn_to_fft(engine, n, radix, N, 0, y, DB);
  fft_multiply(engine, N, DA, DB);
  fft_to_apn(engine, n, radix, N, DB, out);
}

}  // namespace agmpi
