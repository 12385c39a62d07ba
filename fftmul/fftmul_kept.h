// The kept-spectrum operations of the FFT multiplication, which the Newton iterations
// chain so that a number squared or multiplied again at the same transform length skips
// its forward transform. A kept spectrum belongs to the transform length it was made
// with; between the keeping call and its last use nobody may pass that array as data or
// as a result. fft_multiply and apn_multiply (fftmul/fftmul.h) keep one too.
#pragma once

#include <cstdint>

#include "fftmul/fftmul.h"

namespace agmpi {

// On entry / on return, every state at transform length N (fftmul/fftmul.h):
// fft_square_keep        A kDigits, B any       -> A kSpectrum; B kConvolution of A x A
void fft_square_keep(const Engine& engine, int32_t N, FftArray A, FftArray B);
// fft_square_kept        A kSpectrum            -> A kConvolution of A x A
void fft_square_kept(const Engine& engine, int32_t N, FftArray A);
// fft_multiply_kept      A kSpectrum, B kDigits -> A unchanged; B kConvolution of A x B
void fft_multiply_kept(const Engine& engine, int32_t N, FftArray A, FftArray B);
// fft_product_spectrum   A, B kDigits           -> A kSpectrum; B kProductSpectrum of A x B
void fft_product_spectrum(const Engine& engine, int32_t N, FftArray A, FftArray B);
// fft_multiply_into_kept A kDigits, B kSpectrum -> A kSpectrum; B kConvolution of A x B
void fft_multiply_into_kept(const Engine& engine, int32_t N, FftArray A, FftArray B);
// fft_multiply_add_kept  A kSpectrum, B kDigits, S kProductSpectrum
//                        -> A unchanged; B kNone; S kConvolution of S + A x B
void fft_multiply_add_kept(const Engine& engine, int32_t N, FftArray A, FftArray B, FftArray S);

// out = head(x)^2; out may be x; DA kSpectrum of head(x) after; DB kNone.
void apn_square_keep(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& x,
                     ApNumber& out, int32_t N, FftArray DA, FftArray DB);
// out = head(x)^2 for the x whose spectrum DA keeps (kSpectrum at N); DA kNone after.
void apn_square_kept(const MulEngine& engine, int32_t n, int32_t radix, FftArray DA, ApNumber& out,
                     int32_t N);

}  // namespace agmpi
