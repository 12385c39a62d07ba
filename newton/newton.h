// Newton iterations that double their working length step by step: square root,
// inverse square root of a small integer, reciprocal, and the full-length products
// assembled from half-length transforms.
//
// Every step size e is a transform length (power of two, at least 2); a step works
// at m = min(e + 2, n) words and returns its accuracy g, the number of words by which
// the residual of its input lies below its target (e + 1 when the residual is zero).
#pragma once

#include <cstdint>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"

namespace agmpi {

// Returned by apn_sqrt and apn_inverse when a step size had to be repeated more often
// than the schedule allows: the result is not to be trusted.
constexpr int32_t kNewtonStalled = -2;

// Seeds.
double words_to_double(int32_t count, int32_t radix, const int16_t* words);
void words_from_double(int32_t count, int32_t radix, int16_t* words, double x);
void apn_inv_sqrt_seed(int32_t count, int32_t radix, int32_t k, ApNumber& Y);
void apn_sqrt_seed(int32_t count, int32_t radix, const ApNumber& X, ApNumber& Y, ApNumber& Z);
void apn_inverse_seed(int32_t count, int32_t radix, const ApNumber& X, ApNumber& Y);
int32_t start_precision(int32_t radix, int32_t L);

// Square root: Y = sqrt(X), Z ~ 1/sqrt(X) at about half the length, T scratch.
// Returns -1 for a negative X (nothing written), kNewtonStalled, or 0.
int32_t apn_sqrt(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& X, ApNumber& Y,
                 ApNumber& Z, ApNumber& T, int32_t L, FftArray FA, FftArray FB);
int32_t apn_sqrt_step(const MulEngine& engine, int32_t m, int32_t radix, const ApNumber& X,
                      ApNumber& Y, ApNumber& Z, ApNumber& T, int32_t e, FftArray FA, FftArray FB,
                      int32_t& kept_size);
// Inverse square root of a small integer: Y = 1/sqrt(k) for k >= 1, from a double seed
// and steps of apn_inv_sqrt_small_step up to the final step size L. T, U scratch.
// Returns kNewtonStalled or 0.
int32_t apn_inv_sqrt_small(const MulEngine& engine, int32_t n, int32_t radix, int32_t k,
                           ApNumber& Y, ApNumber& T, ApNumber& U, int32_t L, FftArray FA,
                           FftArray FB);
// One step of Y -> 1/sqrt(k); T, U scratch.
int32_t apn_inv_sqrt_small_step(const MulEngine& engine, int32_t m, int32_t radix, int32_t k,
                                ApNumber& Y, ApNumber& T, ApNumber& U, int32_t e, FftArray FA,
                                FftArray FB);

// Reciprocal: Y = 1/X. Returns -1 for a zero X (nothing written), kNewtonStalled, or 0.
int32_t apn_inverse(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& X,
                    ApNumber& Y, ApNumber& T, ApNumber& U, int32_t L, FftArray FA, FftArray FB);
int32_t apn_inverse_step(const MulEngine& engine, int32_t m, int32_t radix, const ApNumber& X,
                         ApNumber& Y, ApNumber& T, ApNumber& U, int32_t e, FftArray FA,
                         FftArray FB);
// T = K x tail(X, s) at length m, K being the number whose spectrum FA keeps at
// transform length e; the tail starts at the first non-zero word from s on.
void apn_multiply_tail_kept(const MulEngine& engine, int32_t m, int32_t radix, FftArray FA,
                            int32_t s, const ApNumber& X, ApNumber& T, int32_t e, FftArray FB);

// Full-length products at n = N + 2 words. P may be A or B; T is scratch and distinct.
// P = A x B without the term tail(A) x tail(B).
void apn_multiply_full(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& A,
                       const ApNumber& B, ApNumber& P, ApNumber& T, int32_t N, FftArray FA,
                       FftArray FB, FftArray FC);
// P = head(A) x B; FA keeps the spectrum of head(A) afterwards.
void apn_multiply_head_keep(const MulEngine& engine, int32_t n, int32_t radix, const ApNumber& A,
                            const ApNumber& B, ApNumber& P, ApNumber& T, int32_t N, FftArray FA,
                            FftArray FB);
// P = K x K + K x tail(A), K the number whose spectrum FA keeps (head(A) x A when
// K = head(A)); FA is consumed.
void apn_multiply_head_kept(const MulEngine& engine, int32_t n, int32_t radix, FftArray FA,
                            const ApNumber& A, ApNumber& P, ApNumber& T, int32_t N, FftArray FB);

}  // namespace agmpi
