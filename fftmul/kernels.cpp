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
#include "fftmul/fftmul_kept.h"
#include "run/check.h"
// The pass is compiled once, for the baseline: its two-lane values (V2) are one register
// there, and the transforms around it are where the processor's own build matters.
// clang-format off
#include "simd/target_portable_begin.h"
#include "simd/vec.h"
// clang-format on

namespace agmpi {

namespace {

// Complex values as (re, im) with T = double, or several values lane by lane with T a
// vector type: one formula serves both, and every lane computes what the double does.
template <class T>
struct Cpx {
  T re;
  T im;
};

// Values at the two offsets of a bin pair: lo at j, hi at N - j.
template <class T>
struct Bins {
  Cpx<T> lo;
  Cpx<T> hi;
};

using simd::V2;

// Offsets: one (T = double) or two (T = V2, one per lane).
struct At1 {
  int32_t j;
};
struct At2 {
  int32_t j0;
  int32_t j1;
};

inline Cpx<double> load(const double* q, At1 at) {
  return {q[at.j], q[at.j + 1]};
}

inline void store(double* q, At1 at, Cpx<double> x) {
  q[at.j] = x.re;
  q[at.j + 1] = x.im;
}

inline Cpx<V2> load(const double* q, At2 at) {
  const V2 a = simd::load2(q + at.j0);
  const V2 b = simd::load2(q + at.j1);
  return {__builtin_shufflevector(a, b, 0, 2), __builtin_shufflevector(a, b, 1, 3)};
}

inline void store(double* q, At2 at, Cpx<V2> x) {
  simd::store2(q + at.j0, __builtin_shufflevector(x.re, x.im, 0, 2));
  simd::store2(q + at.j1, __builtin_shufflevector(x.re, x.im, 1, 3));
}

template <class T, class At>
inline Bins<T> load_bins(const double* q, At lo, At hi) {
  return {load(q, lo), load(q, hi)};
}

template <class T, class At>
inline void store_bins(double* q, At lo, At hi, Bins<T> x) {
  store(q, lo, x.lo);
  store(q, hi, x.hi);
}

// Spectrum of the real digits at offsets j and N - j from their complex transform.
template <class T, class At>
inline Bins<T> split(const double* q, At lo, At hi, T wr, T wi) {
  const Cpx<T> a = load(q, lo);
  const Cpx<T> b = load(q, hi);
  const T xr = a.re - b.re;
  const T xi = a.im + b.im;
  const T yr = wr * xr - wi * xi;
  const T yi = wr * xi + wi * xr;
  return {{a.re - yr, a.im - yi}, {b.re + yr, b.im - yi}};
}

// Inverse of split, with the conjugate twiddle: the complex values whose backward
// transform has spectrum p.
template <class T, class At>
inline void merge(double* q, At lo, At hi, T wr, T wi, Bins<T> p) {
  const T xr = p.lo.re - p.hi.re;
  const T xi = p.lo.im + p.hi.im;
  const T yr = wr * xr + wi * xi;
  const T yi = wr * xi - wi * xr;
  store(q, lo, Cpx<T>{p.lo.re - yr, p.lo.im - yi});
  store(q, hi, Cpx<T>{p.hi.re + yr, p.hi.im - yi});
}

template <class T>
inline Cpx<T> sqr(Cpx<T> a) {
  return {a.re * a.re - a.im * a.im, a.re * 2.0 * a.im};
}

template <class T>
inline Cpx<T> mul(Cpx<T> a, Cpx<T> b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

template <class T>
inline Cpx<T> add(Cpx<T> a, Cpx<T> b) {
  return {a.re + b.re, a.im + b.im};
}

template <class T>
inline Bins<T> sqr(Bins<T> a) {
  return {sqr(a.lo), sqr(a.hi)};
}

template <class T>
inline Bins<T> mul(Bins<T> a, Bins<T> b) {
  return {mul(a.lo, b.lo), mul(a.hi, b.hi)};
}

template <class T>
inline Bins<T> add(Bins<T> a, Bins<T> b) {
  return {add(a.lo, b.lo), add(a.hi, b.hi)};
}

// The pair (u, v) stands for the real bins u + v and u - v; squares and products of
// those come out as the pair of the result. The first two data doubles of a, b and out.
inline void pair_square(const double* a, double* out) {
  const double u = a[0], v = a[1];
  out[1] = u * 2.0 * v;
  out[0] = u * u + v * v;
}

inline void pair_multiply(const double* a, const double* b, double* out) {
  const double u = a[0], v = a[1], u2 = b[0], v2 = b[1];
  out[0] = u * u2 + v * v2;
  out[1] = u * v2 + v * u2;
}

// Where the pass finds the bins, and the order it visits them in.
//
// At N = m 2^k with m > 1 the forward transform leaves its spectrum in block order: the
// m blocks of P = N/2m complex values hold the bins k = s + m k2 of block s at position
// k2 (offset s N/m + 2 k2 in doubles), so that neither transform needs the permutation
// to natural order; at a power of two (m = 1) the one block is natural order. The pass
// pairs bin k, 0 < k < N/4, with bin N/2 - k: in block (m - s) mod m, at position
// P - k2 of block 0 when s = 0, at position P - 1 - k2 of block m - s otherwise.
//
// The pass walks the bins of one residue r of k modulo m at a time: they lie one after
// the other in block r, going up from position 0 (1 for r = 0) to below P/2, and their
// partners in block (m - r) mod m, going down (at m = 1, the bins from position P/2 - 1
// down and their partners up), so that each array is read in two streams in order. The
// twiddles come along the walk from a recurrence of its own stride (fftmul_internal.h),
// cut into blocks of 128 steps; a lane pair holds blocks 2c and 2c + 1 of one walk, 128
// positions apart in the same blocks of the block order. A unit of work is one residue's
// lane pair; the engine's workers take whole units in order. Every value is the same
// function of its bin however the units fall to workers or bins to lanes (the lanes
// compute what a double does), so the bits do not change with the worker count. A lane
// pair whose second block is short, or missing, at the end runs its blocks alone.

// The pass. A policy Op holds its arrays and supplies
//   ends(N)                 the header fields and the pair of the result;
//   mid(at)                 the bin op at the middle offset, on the stored values;
//   bins(lo, hi, wr, wi)    the bin op at bin pairs, splitting (and storing back the
//                           split values of) the arrays that hold raw transforms;
//   out                     the array the result goes to, merged if kMerge, else stored.
// The ends and the middle, a handful of values, stay on the caller.
template <int32_t kM, class Op>
void fused_pass(const Engine& engine, int32_t N, const Op& op) {
  op.ends(N);
  if (N <= 2) return;
  double* q = op.out.data;
  const int32_t block = N / kM;  // doubles of a block of the block order
  const At1 middle{block / 2};   // bin N/4: block 0, position P/2
  store(q, middle, op.mid(middle));
  const MulTwiddleSeed seed = fftmul_twiddle_seed(N, kM);
  const auto finish = [&](auto lo, auto hi, auto wr, auto wi, auto p) {
    if constexpr (Op::kMerge) {
      merge(q, lo, hi, wr, wi, p);
    } else {
      store_bins(q, lo, hi, p);
    }
  };
  // The offsets of the first bin of block b of the walk of r and of its partner.
  struct First {
    int32_t lo;
    int32_t hi;
  };
  // Going up, the positions in block r rise and the partners' fall; going down (m = 1),
  // the other way round.
  constexpr int32_t kStep = fftmul_walk_up(kM) ? 2 : -2;
  const auto first = [&](int32_t r, int32_t b) {
    const int32_t t = fftmul_walk_up(kM) ? (r == 0 ? 1 : 0) + kMulTwiddleBlock * b
                                         : block / 4 - 1 - kMulTwiddleBlock * b;
    if (r == 0) return First{2 * t, block - 2 * t};
    return First{r * block + 2 * t, (kM - r) * block + block - 2 - 2 * t};
  };
  const auto start = [&](int32_t r, int32_t b) {
    return fftmul_twiddle_block_start(seed, N, kM, r, b);
  };
  const auto run_one = [&](int32_t r, int32_t b) {
    const First f = first(r, b);
    MulTwiddle<double> w = start(r, b);
    At1 lo{f.lo}, hi{f.hi};
    for (int32_t i = 0; i < fftmul_twiddle_block_pairs(N, kM, r, b); ++i) {
      finish(lo, hi, w.wr, w.wi, op.bins(lo, hi, w.wr, w.wi));
      fftmul_twiddle_advance(seed.k, w);
      lo.j += kStep;
      hi.j -= kStep;
    }
  };
  // Blocks b and b + 1, both of kMulTwiddleBlock steps.
  const auto run_two = [&](int32_t r, int32_t b) {
    const First f0 = first(r, b), f1 = first(r, b + 1);
    const MulTwiddle<double> w0 = start(r, b), w1 = start(r, b + 1);
    MulTwiddle<V2> w = fftmul_twiddle_lanes<V2>(w0, w1);
    At2 lo{f0.lo, f1.lo}, hi{f0.hi, f1.hi};
    for (int32_t i = 0; i < kMulTwiddleBlock; ++i) {
      finish(lo, hi, w.wr, w.wi, op.bins(lo, hi, w.wr, w.wi));
      fftmul_twiddle_advance(seed.k, w);
      lo.j0 += kStep;
      lo.j1 += kStep;
      hi.j0 -= kStep;
      hi.j1 -= kStep;
    }
  };
  const auto run_pair = [&](int32_t r, int32_t b) {
    const int32_t blocks = fftmul_twiddle_blocks(N, kM, r);
    if (b + 1 < blocks && fftmul_twiddle_block_pairs(N, kM, r, b + 1) == kMulTwiddleBlock) {
      run_two(r, b);
      return;
    }
    if (b < blocks) run_one(r, b);
    if (b + 1 < blocks) run_one(r, b + 1);
  };
  // The walk of residue m - 1 has as many blocks as any.
  const int32_t pairs = (fftmul_twiddle_blocks(N, kM, kM - 1) + 1) / 2;
  const int32_t units = kM * pairs;
  if (units == 0) return;
  const int32_t parts = std::min(fftmul_parts(engine, N), units);
  engine_for(engine, parts, [&](int32_t p) {
    const int32_t end = split_start(units, parts, p + 1);
    for (int32_t u = split_start(units, parts, p); u < end; ++u)
      run_pair(u / pairs, 2 * (u % pairs));
  });
}

// The pass at the block order of N's odd factor.
template <class Op>
void pass(const Engine& engine, int32_t N, const Op& op) {
  switch (check_odd_part(N)) {
    case 3:
      fused_pass<3>(engine, N, op);
      return;
    case 5:
      fused_pass<5>(engine, N, op);
      return;
    case 7:
      fused_pass<7>(engine, N, op);
      return;
    default:
      fused_pass<1>(engine, N, op);
  }
}

// Where an operand's spectrum at a bin pair comes from: split from its complex transform
// (and, for kTransformKept, stored back as a kept spectrum), or read as kept.
enum class From { kTransform, kTransformKept, kKept };

template <From kFrom, class T, class At>
inline Bins<T> spectrum_at(double* q, At lo, At hi, T wr, T wi) {
  if constexpr (kFrom == From::kKept) {
    return load_bins<T>(q, lo, hi);
  } else {
    const Bins<T> x = split(q, lo, hi, wr, wi);
    if constexpr (kFrom == From::kTransformKept) store_bins(q, lo, hi, x);
    return x;
  }
}

// B = A x A, A's spectrum from where kFrom says; B may be A (a square in place).
template <From kFrom>
struct SquareOp {
  static constexpr bool kMerge = true;
  FftArray a;
  FftArray out;
  void ends(int32_t) const {
    const FftHeader& x = *a.header;
    FftHeader& r = *out.header;
    r.exponent = x.exponent * 2.0;
    pair_square(a.data, out.data);
    r.lead = x.lead * x.lead;
    r.sum = x.sum * x.sum;
  }
  Cpx<double> mid(At1 at) const { return sqr(load(a.data, at)); }
  template <class T, class At>
  Bins<T> bins(At lo, At hi, T wr, T wi) const {
    return sqr(spectrum_at<kFrom>(a.data, lo, hi, wr, wi));
  }
};

// The header fields and the pair of out = A x B.
inline void product_ends(FftArray a, FftArray out) {
  const FftHeader& x = *a.header;
  FftHeader& r = *out.header;
  r.exponent = x.exponent + r.exponent;
  pair_multiply(a.data, out.data, out.data);
  r.lead = r.lead * x.lead;
  r.sum = r.sum * x.sum;
}

// B = A x B, each operand's spectrum from where kA and kB say; with kMerge false the
// product spectrum stays in B as it is.
template <From kA, From kB, bool kMergeResult>
struct ProductOp {
  static constexpr bool kMerge = kMergeResult;
  FftArray a;
  FftArray out;
  void ends(int32_t) const { product_ends(a, out); }
  Cpx<double> mid(At1 at) const { return mul(load(a.data, at), load(out.data, at)); }
  template <class T, class At>
  Bins<T> bins(At lo, At hi, T wr, T wi) const {
    const Bins<T> x = spectrum_at<kA>(a.data, lo, hi, wr, wi);
    return mul(x, spectrum_at<kB>(out.data, lo, hi, wr, wi));
  }
};

// S = A x B + S, A a kept spectrum, B a transform (left as it is), S a product spectrum.
struct MultiplyAddKeptOp {
  static constexpr bool kMerge = true;
  FftArray a;
  FftArray b;
  FftArray out;
  void ends(int32_t) const {
    const double s1 = out.data[0], s2 = out.data[1];
    pair_multiply(a.data, b.data, out.data);
    out.data[0] = out.data[0] + s1;
    out.data[1] = out.data[1] + s2;
    FftHeader& r = *out.header;
    r.lead = a.header->lead * b.header->lead + r.lead;
    r.sum = a.header->sum * b.header->sum + r.sum;
  }
  Cpx<double> mid(At1 at) const {
    return add(mul(load(a.data, at), load(b.data, at)), load(out.data, at));
  }
  template <class T, class At>
  Bins<T> bins(At lo, At hi, T wr, T wi) const {
    const Bins<T> x = spectrum_at<From::kKept>(a.data, lo, hi, wr, wi);
    return add(mul(x, spectrum_at<From::kTransform>(b.data, lo, hi, wr, wi)),
               load_bins<T>(out.data, lo, hi));
  }
};

// Every operation's transform length: a power of two, or m 2^k with m = 3, 5 or 7 and
// N/m >= 4, so that the middle offset N/2 is a bin of its own.
inline void check_length(int32_t N) {
  AGMPI_CHECK(fftmul_length_supported(N));
  static_cast<void>(N);
}

// Whether D holds state at N: what an operation takes, checked in debug builds.
inline void check_state(FftArray D, FftState state, int32_t N) {
  AGMPI_CHECK(fft_array_is(D, state, N));
  static_cast<void>(D);
  static_cast<void>(state);
  static_cast<void>(N);
}

// The forward transform leaves block order, which the pass walks and the backward
// transform takes; at a power of two both are natural order. Its input is in the digits
// state, whose header says where the zeros start.
inline void forward(const Engine& engine, int32_t N, FftArray D) {
  check_state(D, FftState::kDigits, N);
  fft_forward_blocked_zero_tail(engine, N, fft_array_filled(D, N) / 2, D.data);
}
inline void backward(const Engine& engine, int32_t N, FftArray D) {
  fft_backward_blocked(engine, N, D.data);
  fft_array_set(D, FftState::kConvolution, N);
}

}  // namespace

void fft_square(const Engine& engine, int32_t N, FftArray D) {
  check_length(N);
  forward(engine, N, D);
  pass(engine, N, SquareOp<From::kTransform>{D, D});
  backward(engine, N, D);
}

void fft_square_keep(const Engine& engine, int32_t N, FftArray A, FftArray B) {
  check_length(N);
  AGMPI_CHECK(A.header != B.header);
  forward(engine, N, A);
  pass(engine, N, SquareOp<From::kTransformKept>{A, B});
  fft_array_set(A, FftState::kSpectrum, N);
  backward(engine, N, B);
}

void fft_square_kept(const Engine& engine, int32_t N, FftArray A) {
  check_length(N);
  check_state(A, FftState::kSpectrum, N);
  pass(engine, N, SquareOp<From::kKept>{A, A});
  backward(engine, N, A);
}

void fft_multiply(const Engine& engine, int32_t N, FftArray A, FftArray B) {
  check_length(N);
  AGMPI_CHECK(A.header != B.header);
  forward(engine, N, A);
  forward(engine, N, B);
  pass(engine, N, ProductOp<From::kTransformKept, From::kTransform, true>{A, B});
  fft_array_set(A, FftState::kSpectrum, N);
  backward(engine, N, B);
}

void fft_multiply_kept(const Engine& engine, int32_t N, FftArray A, FftArray B) {
  check_length(N);
  check_state(A, FftState::kSpectrum, N);
  forward(engine, N, B);
  pass(engine, N, ProductOp<From::kKept, From::kTransform, true>{A, B});
  backward(engine, N, B);
}

void fft_product_spectrum(const Engine& engine, int32_t N, FftArray A, FftArray B) {
  check_length(N);
  AGMPI_CHECK(A.header != B.header);
  forward(engine, N, A);
  forward(engine, N, B);
  pass(engine, N, ProductOp<From::kTransformKept, From::kTransform, false>{A, B});
  fft_array_set(A, FftState::kSpectrum, N);
  fft_array_set(B, FftState::kProductSpectrum, N);
}

void fft_multiply_into_kept(const Engine& engine, int32_t N, FftArray A, FftArray B) {
  check_length(N);
  check_state(B, FftState::kSpectrum, N);
  forward(engine, N, A);
  pass(engine, N, ProductOp<From::kTransformKept, From::kKept, true>{A, B});
  fft_array_set(A, FftState::kSpectrum, N);
  backward(engine, N, B);
}

void fft_multiply_add_kept(const Engine& engine, int32_t N, FftArray A, FftArray B, FftArray S) {
  check_length(N);
  check_state(A, FftState::kSpectrum, N);
  check_state(S, FftState::kProductSpectrum, N);
  forward(engine, N, B);
  pass(engine, N, MultiplyAddKeptOp{A, B, S});
  fft_array_set(B, FftState::kNone, N);
  backward(engine, N, S);
}

void fftmul_pass(const Engine& engine, int32_t N, MulPass kind, FftArray A, FftArray B,
                 FftArray S) {
  check_length(N);
  switch (kind) {
    case MulPass::kSquare:
      pass(engine, N, SquareOp<From::kTransform>{A, A});
      return;
    case MulPass::kMultiply:
      pass(engine, N, ProductOp<From::kTransformKept, From::kTransform, true>{A, B});
      return;
    case MulPass::kMultiplyAddKept:
      pass(engine, N, MultiplyAddKeptOp{A, B, S});
      return;
  }
}

}  // namespace agmpi

#include "simd/target_end.h"
