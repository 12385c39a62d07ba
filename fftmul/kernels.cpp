// The frequency-domain operations: forward transforms, one fused pass that splits the
// complex transforms into spectra of real digit sequences, multiplies pointwise and
// merges the result back, and the backward transform.
//
// N real digits go through the complex FFT as N/2 complex values. The split recovers the
// spectrum X of the real sequence from that transform, two bins (offsets j and N - j) at
// a time; the merge is its exact inverse with the conjugate twiddle. Bin 0 of the complex
// transform holds the pair (sum of even digits, sum of odd digits), from which the two
// real bins 0 and N/2 follow; the pair is multiplied in that form and needs no merge.
// The middle offset N/2 is its own mirror and is multiplied as it stands.
//
// The eight operations differ only in which arrays are split (and whether the split
// values are stored back as a kept spectrum), which are read as kept spectra, what is
// computed per bin, and where the result goes. Each supplies those parts as a small
// policy; fused_pass runs the loop.
#include "fft/fft.h"
#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"

namespace agmpi {

namespace {

struct Cx {
  double re;
  double im;
};

// Values at the two offsets of a bin pair: lo at j, hi at N - j.
struct Bins {
  Cx lo;
  Cx hi;
};

inline Cx load(const double* q, int32_t j) {
  return {q[j], q[j + 1]};
}

inline void store(double* q, int32_t j, Cx x) {
  q[j] = x.re;
  q[j + 1] = x.im;
}

inline Bins load_bins(const double* q, int32_t j, int32_t k) {
  return {load(q, j), load(q, k)};
}

inline void store_bins(double* q, int32_t j, int32_t k, Bins x) {
  store(q, j, x.lo);
  store(q, k, x.hi);
}

// Spectrum of the real digits at offsets j and k = N - j from their complex transform.
inline Bins split(const double* q, int32_t j, int32_t k, double wr, double wi) {
  const double xr = q[j] - q[k];
  const double xi = q[j + 1] + q[k + 1];
  const double yr = wr * xr - wi * xi;
  const double yi = wr * xi + wi * xr;
  return {{q[j] - yr, q[j + 1] - yi}, {q[k] + yr, q[k + 1] - yi}};
}

// Inverse of split: the complex values whose backward transform has spectrum p.
inline void merge(double* q, int32_t j, int32_t k, double wr, double wi, Bins p) {
  const double xr = p.lo.re - p.hi.re;
  const double xi = p.lo.im + p.hi.im;
  const double yr = wr * xr + wi * xi;
  const double yi = wr * xi - wi * xr;
  q[j] = p.lo.re - yr;
  q[j + 1] = p.lo.im - yi;
  q[k] = p.hi.re + yr;
  q[k + 1] = p.hi.im - yi;
}

inline Cx sqr(Cx a) {
  return {a.re * a.re - a.im * a.im, a.re * 2.0 * a.im};
}

inline Cx mul(Cx a, Cx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

inline Cx add(Cx a, Cx b) {
  return {a.re + b.re, a.im + b.im};
}

inline Bins sqr(Bins a) {
  return {sqr(a.lo), sqr(a.hi)};
}

inline Bins mul(Bins a, Bins b) {
  return {mul(a.lo, b.lo), mul(a.hi, b.hi)};
}

// The pair (u, v) stands for the real bins u + v and u - v; squares and products of
// those come out as the pair of the result.
inline Cx pair_square(Cx a) {
  return {a.re * a.re + a.im * a.im, a.re * 2.0 * a.im};
}

inline Cx pair_multiply(Cx a, Cx b) {
  return {a.re * b.re + a.im * b.im, a.re * b.im + a.im * b.re};
}

// The pass. A policy Op has pointers to whole arrays (element 0 .. N + 1) and supplies
//   ends(N)          the exponent, pair and lead elements of the result;
//   mid(j)           the bin op at the middle offset, on the stored values;
//   bins(j, k, w..)  the bin op at a bin pair, splitting (and storing back) what needs it;
//   out              the array the result goes to, merged if kMerge, else stored as is.
template <class Op>
void fused_pass(int32_t N, const Op& op) {
  op.ends(N);
  if (N <= 2) return;
  double* q = op.out + 1;
  store(q, N / 2, op.mid(N / 2));
  fft_twiddle_walk(N, [&](int32_t j, double wr, double wi) {
    const int32_t k = N - j;
    const Bins p = op.bins(j, k, wr, wi);
    if constexpr (Op::kMerge) {
      merge(q, j, k, wr, wi, p);
    } else {
      store_bins(q, j, k, p);
    }
  });
}

// D = D x D.
struct SquareOp {
  static constexpr bool kMerge = true;
  double* out;
  void ends(int32_t N) const {
    out[0] = out[0] * 2.0;
    store(out + 1, 0, pair_square(load(out + 1, 0)));
    out[N + 1] = out[N + 1] * out[N + 1];
  }
  Cx mid(int32_t j) const { return sqr(load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    return sqr(split(out + 1, j, k, wr, wi));
  }
};

// B = A x A, A's split values stored back.
struct SquareKeepOp {
  static constexpr bool kMerge = true;
  double* a;
  double* out;
  void ends(int32_t N) const {
    out[0] = a[0] * 2.0;
    store(out + 1, 0, pair_square(load(a + 1, 0)));
    out[N + 1] = a[N + 1] * a[N + 1];
  }
  Cx mid(int32_t j) const { return sqr(load(a + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    const Bins x = split(a + 1, j, k, wr, wi);
    store_bins(a + 1, j, k, x);
    return sqr(x);
  }
};

// A = A x A from A's kept spectrum.
struct SquareKeptOp {
  static constexpr bool kMerge = true;
  double* out;
  void ends(int32_t N) const {
    out[0] = out[0] * 2.0;
    store(out + 1, 0, pair_square(load(out + 1, 0)));
    out[N + 1] = out[N + 1] * out[N + 1];
  }
  Cx mid(int32_t j) const { return sqr(load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double, double) const { return sqr(load_bins(out + 1, j, k)); }
};

// The exponent, pair and lead elements of out = A x B.
inline void product_ends(int32_t N, const double* a, double* out) {
  out[0] = a[0] + out[0];
  store(out + 1, 0, pair_multiply(load(a + 1, 0), load(out + 1, 0)));
  out[N + 1] = out[N + 1] * a[N + 1];
}

// B = A x B from two transforms; A's split values stored back, B's only used. With
// kMerge false the product spectrum stays in B as it is.
template <bool kMergeResult>
struct MultiplyOp {
  static constexpr bool kMerge = kMergeResult;
  double* a;
  double* out;
  void ends(int32_t N) const { product_ends(N, a, out); }
  Cx mid(int32_t j) const { return mul(load(a + 1, j), load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    const Bins x = split(a + 1, j, k, wr, wi);
    store_bins(a + 1, j, k, x);
    return mul(x, split(out + 1, j, k, wr, wi));
  }
};

// B = A x B, A a kept spectrum, B a transform.
struct MultiplyKeptOp {
  static constexpr bool kMerge = true;
  const double* a;
  double* out;
  void ends(int32_t N) const { product_ends(N, a, out); }
  Cx mid(int32_t j) const { return mul(load(a + 1, j), load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    return mul(load_bins(a + 1, j, k), split(out + 1, j, k, wr, wi));
  }
};

// B = A x B, A a transform (split values stored back), B a kept spectrum.
struct MultiplyIntoKeptOp {
  static constexpr bool kMerge = true;
  double* a;
  double* out;
  void ends(int32_t N) const { product_ends(N, a, out); }
  Cx mid(int32_t j) const { return mul(load(a + 1, j), load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    const Bins x = split(a + 1, j, k, wr, wi);
    store_bins(a + 1, j, k, x);
    return mul(x, load_bins(out + 1, j, k));
  }
};

// S = A x B + S, A a kept spectrum, B a transform (left as it is), S a product spectrum.
struct MultiplyAddKeptOp {
  static constexpr bool kMerge = true;
  const double* a;
  const double* b;
  double* out;
  void ends(int32_t N) const {
    store(out + 1, 0, add(pair_multiply(load(a + 1, 0), load(b + 1, 0)), load(out + 1, 0)));
    out[N + 1] = a[N + 1] * b[N + 1] + out[N + 1];
  }
  Cx mid(int32_t j) const { return add(mul(load(a + 1, j), load(b + 1, j)), load(out + 1, j)); }
  Bins bins(int32_t j, int32_t k, double wr, double wi) const {
    const Bins x = mul(load_bins(a + 1, j, k), split(b + 1, j, k, wr, wi));
    const Bins s = load_bins(out + 1, j, k);
    return {add(x.lo, s.lo), add(x.hi, s.hi)};
  }
};

inline void forward(int32_t N, FftArray D) {
  fft_complex(N, 1, D.el + 1);
}
inline void backward(int32_t N, FftArray D) {
  fft_complex(N, -1, D.el + 1);
}

}  // namespace

void fft_square(int32_t N, FftArray D) {
  forward(N, D);
  fused_pass(N, SquareOp{D.el});
  backward(N, D);
}

void fft_square_keep(int32_t N, FftArray A, FftArray B) {
  forward(N, A);
  fused_pass(N, SquareKeepOp{A.el, B.el});
  backward(N, B);
}

void fft_square_kept(int32_t N, FftArray A) {
  fused_pass(N, SquareKeptOp{A.el});
  backward(N, A);
}

void fft_multiply(int32_t N, FftArray A, FftArray B) {
  forward(N, A);
  forward(N, B);
  fused_pass(N, MultiplyOp<true>{A.el, B.el});
  backward(N, B);
}

void fft_multiply_kept(int32_t N, FftArray A, FftArray B) {
  forward(N, B);
  fused_pass(N, MultiplyKeptOp{A.el, B.el});
  backward(N, B);
}

void fft_product_spectrum(int32_t N, FftArray A, FftArray B) {
  forward(N, A);
  forward(N, B);
  fused_pass(N, MultiplyOp<false>{A.el, B.el});
}

void fft_multiply_into_kept(int32_t N, FftArray A, FftArray B) {
  forward(N, A);
  fused_pass(N, MultiplyIntoKeptOp{A.el, B.el});
  backward(N, B);
}

void fft_multiply_add_kept(int32_t N, FftArray A, FftArray B, FftArray S) {
  forward(N, B);
  fused_pass(N, MultiplyAddKeptOp{A.el, B.el, S.el});
  backward(N, S);
}

}  // namespace agmpi
