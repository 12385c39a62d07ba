// A replica of the FFT body in scalar code, over any arithmetic T (double, or long double
// for an exact reference) and with its twiddle factors from any source
// (tools/roundoff/replica_twiddles.h), for the round-off harness.
//
// It makes the body's decomposition (fft/fft_body.h): a DFT block is its stage, then the
// quarters DFT, odd, DFT, DFT; an odd block its stage, then DFT, odd, DFT, odd; down to
// blocks of two values; then the bit reversal. Every butterfly rounds as the body's
// vectors round each element (fft/body_butterflies.h), fused where the AVX2 build fuses
// when Fused. With T = double and the body's factors the replica gives the body's
// transform bit for bit, which the harness checks; changing one ingredient then shows
// what that ingredient costs.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/roundoff/replica_twiddles.h"

namespace agmpi::roundoff {

template <class T>
struct Arith {
  bool fused;
  T fma(T a, T b, T c) const {
    if constexpr (sizeof(T) == sizeof(double)) {
      return fused ? std::fma(a, b, c) : a * b + c;
    } else {
      return a * b + c;
    }
  }
  // (p + iq)(c + is), as the body's mul: c p - (s q), s p + ... rounded as fma_sub_add.
  Cx<T> mul(Cx<T> z, CxL w) const {
    const T wr = static_cast<T>(w.re), wi = static_cast<T>(w.im);
    return {fma(z.re, wr, -(z.im * wi)), fma(z.im, wr, z.re * wi)};
  }
};

template <class T>
inline Cx<T> add(Cx<T> a, Cx<T> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class T>
inline Cx<T> sub(Cx<T> a, Cx<T> b) {
  return {a.re - b.re, a.im - b.im};
}
template <class T>
inline Cx<T> add_i(Cx<T> a, Cx<T> b) {  // a + i b
  return {a.re - b.im, a.im + b.re};
}
template <class T>
inline Cx<T> sub_i(Cx<T> a, Cx<T> b) {  // a - i b
  return {a.re + b.im, a.im - b.re};
}
template <class T>
inline Cx<T> neg(Cx<T> a) {
  return {-a.re, -a.im};
}

// The ingredients of one replica transform.
struct FftSource {
  StageTables* stages;            // the factors of the power-of-two stages
  const std::vector<CxL>* radix;  // the radix-m factors (radix_factors), m > 1
  OddDftConstants dft;            // the m-point DFT's constants
  // The backward stage's factors where they differ from the forward one's (else null).
  const std::vector<CxL>* radix_minus = nullptr;
};

template <class T>
class ReplicaFft {
 public:
  ReplicaFft(Arith<T> arith, FftSource src) : ar_(arith), src_(src) {}

  // The forward transform in block order (fft_forward_blocked) of the n/2 values at x.
  void forward(int32_t n, Cx<T>* x) {
    forward_radix(n, x);
    forward_rows(n, x);
  }
  // The backward transform from block order (fft_backward_blocked).
  void backward(int32_t n, Cx<T>* x) {
    backward_rows(n, x);
    backward_radix(n, x);
  }
  // Their parts: the radix-m stage (nothing for m = 1) and the power-of-two rows; a
  // backward row is the forward transform of its conjugate, conjugated back.
  void forward_radix(int32_t n, Cx<T>* x) {
    const int32_t m = odd_part(n), P = n / 2 / m;
    if (m > 1) radix(m, P, x, false);
  }
  void forward_rows(int32_t n, Cx<T>* x) {
    const int32_t m = odd_part(n), P = n / 2 / m;
    for (int32_t s = 0; s < m; ++s) plus(P, x + int64_t{s} * P);
  }
  void backward_rows(int32_t n, Cx<T>* x) {
    const int32_t m = odd_part(n), P = n / 2 / m;
    for (int32_t s = 0; s < m; ++s) {
      Cx<T>* row = x + int64_t{s} * P;
      for (int32_t i = 0; i < P; ++i) row[i].im = -row[i].im;
      plus(P, row);
      for (int32_t i = 0; i < P; ++i) row[i].im = -row[i].im;
    }
  }
  void backward_radix(int32_t n, Cx<T>* x) {
    const int32_t m = odd_part(n), P = n / 2 / m;
    if (m > 1) radix(m, P, x, true);
  }

  // Diagnostic: the outputs of every stage of blocks of round_at values rounded to
  // double, the rest in T: about what that level's roundings cost.
  int32_t round_at = 0;

  static int32_t odd_part(int32_t n) {
    while (n % 2 == 0) n /= 2;
    return n;
  }

 private:
  static void round4(Cx<T>* x, int32_t j, int32_t Q) {
    for (int k = 0; k < 4; ++k) {
      Cx<T>& v = x[j + k * Q];
      v = {static_cast<T>(static_cast<double>(v.re)), static_cast<T>(static_cast<double>(v.im))};
    }
  }

  void plus(int32_t P, Cx<T>* x) {
    dft(P, x);
    for (int32_t i = 1, j = 0; i < P; ++i) {
      int32_t bit = P >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
  }

  void dft(int32_t P, Cx<T>* x) {
    if (P == 1) return;
    if (P == 2) {
      const Cx<T> a = x[0], b = x[1];
      x[0] = add(a, b);
      x[1] = sub(a, b);
      return;
    }
    const int32_t Q = P / 4;
    const StageFactors* f = P >= 8 ? &src_.stages->get(false, P) : nullptr;
    for (int32_t j = 0; j < Q; ++j) {
      const Cx<T> x0 = x[j], x1 = x[j + Q], x2 = x[j + 2 * Q], x3 = x[j + 3 * Q];
      const Cx<T> a = add(x0, x2), b = add(x1, x3), c = sub(x0, x2), d = sub(x1, x3);
      x[j] = add(a, b);
      x[j + Q] = sub(a, b);
      x[j + 2 * Q] = f ? ar_.mul(add_i(c, d), f->f[0][j]) : add_i(c, d);
      x[j + 3 * Q] = f ? ar_.mul(sub_i(c, d), f->f[1][j]) : sub_i(c, d);
      if (P == round_at) round4(x, j, Q);
    }
    dft(Q, x);
    odd(Q, x + Q);
    dft(Q, x + 2 * Q);
    dft(Q, x + 3 * Q);
  }

  void odd(int32_t P, Cx<T>* x) {
    if (P == 1) return;
    if (P == 2) {
      const Cx<T> a = x[0], b = x[1];
      x[0] = add_i(a, b);
      x[1] = sub_i(a, b);
      return;
    }
    const int32_t Q = P / 4;
    const StageFactors& f = src_.stages->get(true, P);
    for (int32_t j = 0; j < Q; ++j) {
      const Cx<T> x0 = x[j], x1 = x[j + Q], x2 = x[j + 2 * Q], x3 = x[j + 3 * Q];
      const Cx<T> u = ar_.mul(add_i(x0, x2), f.f[0][j]), v = ar_.mul(add_i(x1, x3), f.f[1][j]);
      const Cx<T> u3 = ar_.mul(sub_i(x0, x2), f.f[2][j]), v3 = ar_.mul(sub_i(x1, x3), f.f[3][j]);
      x[j] = add(u, v);
      x[j + Q] = sub(u, v);
      x[j + 2 * Q] = add(u3, v3);
      x[j + 3 * Q] = sub(u3, v3);
      if (P == round_at) round4(x, j, Q);
    }
    dft(Q, x);
    odd(Q, x + Q);
    dft(Q, x + 2 * Q);
    odd(Q, x + 3 * Q);
  }

  // The m-point DFT of fft/body_radix_m.h (OddDft::apply) on v[0 .. R-1].
  void odd_dft(int R, Cx<T>* v, bool minus) const {
    const int H = (R - 1) / 2;
    Cx<T> a[3], b[3];
    for (int i = 0; i < H; ++i) {
      a[i] = add(v[i + 1], v[R - 1 - i]);
      b[i] = sub(v[i + 1], v[R - 1 - i]);
    }
    const Cx<T> v0 = v[0];
    Cx<T> sum = add(v0, a[0]);
    for (int i = 1; i < H; ++i) sum = add(sum, a[i]);
    v[0] = sum;
    for (int s1 = 1; s1 <= H; ++s1) {
      const CxL w = src_.dft.w[s1 % R];
      const T c0 = static_cast<T>(w.re), s0 = static_cast<T>(w.im);
      Cx<T> A{ar_.fma(c0, a[0].re, v0.re), ar_.fma(c0, a[0].im, v0.im)};
      Cx<T> B{s0 * b[0].re, s0 * b[0].im};
      for (int i = 1; i < H; ++i) {
        const CxL wk = src_.dft.w[(s1 * (i + 1)) % R];
        const T ck = static_cast<T>(wk.re), sk = static_cast<T>(wk.im);
        A = {ar_.fma(ck, a[i].re, A.re), ar_.fma(ck, a[i].im, A.im)};
        B = {ar_.fma(sk, b[i].re, B.re), ar_.fma(sk, b[i].im, B.im)};
      }
      v[s1] = minus ? sub_i(A, B) : add_i(A, B);
      v[R - s1] = minus ? add_i(A, B) : sub_i(A, B);
    }
  }

  void radix(int R, int32_t P, Cx<T>* x, bool minus) const {
    const std::vector<CxL>& f = minus && src_.radix_minus ? *src_.radix_minus : *src_.radix;
    Cx<T> v[7];
    for (int32_t n1 = 0; n1 < P; ++n1) {
      for (int r = 0; r < R; ++r) v[r] = x[n1 + int64_t{r} * P];
      if (minus) {
        for (int s = 1; s < R; ++s) {
          CxL w = f[static_cast<size_t>(s - 1) * P + n1];
          w.im = -w.im;
          v[s] = ar_.mul(v[s], w);
        }
        odd_dft(R, v, true);
      } else {
        odd_dft(R, v, false);
        for (int s = 1; s < R; ++s) v[s] = ar_.mul(v[s], f[static_cast<size_t>(s - 1) * P + n1]);
      }
      for (int r = 0; r < R; ++r) x[n1 + int64_t{r} * P] = v[r];
    }
  }

  Arith<T> ar_;
  FftSource src_;
};

}  // namespace agmpi::roundoff
