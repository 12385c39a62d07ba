// Exact convolutions of word strings for the long tests, by number-theoretic transform
// modulo p = 2^64 - 2^32 + 1. Every coefficient of a product of two strings of at most
// 2^24 words below 10^4 is below 2^24 x 10^8 < 2^51 < p, so the residues are the
// coefficients themselves. Checked against the schoolbook product in the tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/fftmul_oracle.h"

namespace agmpi::test {

constexpr uint64_t kNttP = 0xFFFFFFFF00000001ull;

inline uint64_t ntt_add(uint64_t a, uint64_t b) {
  const uint64_t s = a + b;
  if (s < a) return s + 0xFFFFFFFFull;  // 2^64 = 2^32 - 1 (mod p)
  return s >= kNttP ? s - kNttP : s;
}

inline uint64_t ntt_sub(uint64_t a, uint64_t b) {
  return a >= b ? a - b : a - b + kNttP;
}

inline uint64_t ntt_mul(uint64_t a, uint64_t b) {
  const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
  const uint64_t lo = static_cast<uint64_t>(x);
  const uint64_t hi = static_cast<uint64_t>(x >> 64);
  const uint64_t hi_hi = hi >> 32, hi_lo = hi & 0xFFFFFFFFull;
  // x = lo + hi_lo 2^64 + hi_hi 2^96 = lo + hi_lo (2^32 - 1) - hi_hi (mod p).
  uint64_t t = lo - hi_hi;
  if (lo < hi_hi) t -= 0xFFFFFFFFull;
  const uint64_t u = hi_lo * 0xFFFFFFFFull;
  uint64_t r = t + u;
  if (r < u) r += 0xFFFFFFFFull;
  return r >= kNttP ? r - kNttP : r;
}

inline uint64_t ntt_pow(uint64_t a, uint64_t e) {
  uint64_t r = 1;
  for (; e; e >>= 1, a = ntt_mul(a, a))
    if (e & 1) r = ntt_mul(r, a);
  return r;
}

// In-place transform of length 2^k (natural order in and out); inverse without scaling.
inline void ntt(std::vector<uint64_t>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<uint64_t> roots(n / 2);
  for (size_t len = 2; len <= n; len <<= 1) {
    uint64_t w = ntt_pow(7, (kNttP - 1) / len);  // 7 generates the group mod p
    if (inverse) w = ntt_pow(w, kNttP - 2);
    roots[0] = 1;
    for (size_t j = 1; j < len / 2; ++j) roots[j] = ntt_mul(roots[j - 1], w);
    for (size_t i = 0; i < n; i += len) {
      for (size_t j = 0; j < len / 2; ++j) {
        const uint64_t u = a[i + j], v = ntt_mul(a[i + j + len / 2], roots[j]);
        a[i + j] = ntt_add(u, v);
        a[i + j + len / 2] = ntt_sub(u, v);
      }
    }
  }
}

// The linear convolution of two word strings (most significant first), least significant
// coefficient first, as schoolbook() gives it.
inline Digits ntt_product(const int16_t* x, int32_t mx, const int16_t* y, int32_t my) {
  const size_t K = static_cast<size_t>(mx) + my - 1;
  size_t n = 1;
  while (n < K) n <<= 1;
  // Least significant first: word i of x has weight R^(mx - 1 - i).
  std::vector<uint64_t> a(n, 0), b(n, 0);
  for (int32_t i = 0; i < mx; ++i) a[mx - 1 - i] = static_cast<uint64_t>(x[i]);
  for (int32_t i = 0; i < my; ++i) b[my - 1 - i] = static_cast<uint64_t>(y[i]);
  ntt(a, false);
  if (x == y && mx == my) {
    for (size_t i = 0; i < n; ++i) a[i] = ntt_mul(a[i], a[i]);
  } else {
    ntt(b, false);
    for (size_t i = 0; i < n; ++i) a[i] = ntt_mul(a[i], b[i]);
  }
  std::vector<uint64_t>().swap(b);
  ntt(a, true);
  const uint64_t inv_n = ntt_pow(n % kNttP, kNttP - 2);
  Digits c(K);
  for (size_t i = 0; i < K; ++i) c[i] = static_cast<int64_t>(ntt_mul(a[i], inv_n));
  return c;
}

}  // namespace agmpi::test
