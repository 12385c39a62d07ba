// The register kernels of the FFT body: written-out transforms of 2 to 16 values, the
// kernels that finish a block of 64 or 128 doubles after its stage, the fused stage and
// kernel of such a block (and of a block of 256 doubles, stage and quarters), and the
// whole transforms of up to 32 doubles.
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

#include "fft/body_butterflies.h"
#include "fft/body_twiddles.h"

namespace agmpi::fft_body {
namespace {

// ---- Written-out transforms of 2 to 16 values on vectors ----
//
// The block decomposition carried down to 2 values with every twiddle factor a constant
// exp(i pi k/16), each transform held in registers: a DFT of P values is the DFT stage
// followed by quarters DFT, odd, DFT, DFT; an odd-frequency transform the odd stage
// followed by quarters DFT, odd, DFT, odd; results in bit-reversed order.

// Transforms of 2 values held in one vector: (x0 + x1, x0 - x1) and (x0 + ix1, x0 - ix1).
[[gnu::always_inline]] inline V4 dft2(V4 z) {
  return simd::add_signed<1, 1, -1, -1>(simd::swap_lanes(z), z);
}
// The odd one takes (x0, x0) and (x1 with its parts exchanged, twice) by one permute of
// the whole register each (vpermpd in the AVX2 build): three operations in all, and no
// blend, which would take the units that the products need.
[[gnu::always_inline]] inline V4 odd2(V4 z) {
  const V4 lo = __builtin_shufflevector(z, z, 0, 1, 0, 1);
  const V4 hi = __builtin_shufflevector(z, z, 3, 2, 3, 2);
  return simd::add_signed<-1, 1, 1, -1>(lo, hi);
}

// The quarters of the index pair (2I, 2I + 1) of a block of P values held in v[0 ..
// P/2-1], as a butterfly takes them: vectors I, I + P/8, I + P/4 and I + 3P/8.
template <int P, int I>
struct InRegisters {
  V4* v;
  [[gnu::always_inline]] V4 get(int32_t k) const { return v[I + k * (P / 8)]; }
  [[gnu::always_inline]] void put(int32_t k, V4 z) const { v[I + k * (P / 8)] = z; }
};

template <int P>
[[gnu::always_inline]] inline void dft_vectors(V4* v);
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V4* v);

// DFT of the P values in v[0 .. P/2-1], bit-reversed result. The stage butterflies take
// the index pairs (j, j+1), so P = 4 is a stage with one pair of lanes per quarter.
template <int P>
[[gnu::always_inline]] inline void dft_vectors(V4* v) {
  if constexpr (P == 2) {
    v[0] = dft2(v[0]);
  } else if constexpr (P == 4) {
    const V4 a = v[0] + v[1], c = v[0] - v[1];
    v[0] = dft2(a);
    v[1] = odd2(c);
  } else {
    constexpr int QV = P / 8;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) {
      constexpr int j = 2 * I;  // w^j = exp(i pi (32 j/P)/16)
      dft_butterfly(InRegisters<P, I>{v}, Rotation<32 * j / P, 32 * (j + 1) / P>{},
                    Rotation<96 * j / P, 96 * (j + 1) / P>{});
    });
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    dft_vectors<P / 4>(v + 3 * QV);
  }
}

// Odd-frequency transform of the P values in v[0 .. P/2-1], bit-reversed result.
template <int P>
[[gnu::always_inline]] inline void odd_vectors(V4* v) {
  if constexpr (P == 2) {
    v[0] = odd2(v[0]);
  } else if constexpr (P == 4) {
    const V4 u = add_i(v[0], v[1]), u3 = sub_i(v[0], v[1]);
    v[0] = dft2(mul(u, Rotation<0, 4>{}));
    v[1] = dft2(mul(u3, Rotation<0, 12>{}));
  } else {
    constexpr int QV = P / 8;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) {
      constexpr int j = 2 * I;  // w^j = exp(i pi (16 j/P)/16), omega = exp(i pi 4/16)
      odd_butterfly(InRegisters<P, I>{v}, Rotation<16 * j / P, 16 * (j + 1) / P>{},
                    Rotation<4 + 16 * j / P, 4 + 16 * (j + 1) / P>{},
                    Rotation<48 * j / P, 48 * (j + 1) / P>{},
                    Rotation<12 + 48 * j / P, 12 + 48 * (j + 1) / P>{});
    });
    dft_vectors<P / 4>(v);
    odd_vectors<P / 4>(v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    odd_vectors<P / 4>(v + 3 * QV);
  }
}

template <int P, bool Odd>
[[gnu::always_inline]] inline void quarter(double* x) {
  V4 v[P / 2];
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { v[I] = simd::load4(x + 4 * I); });
  if constexpr (Odd) {
    odd_vectors<P>(v);
  } else {
    dft_vectors<P>(v);
  }
  simd::unrolled<P / 2>([&](auto I)
                            __attribute__((always_inline)) { simd::store4(x + 4 * I, v[I]); });
}

// Finishes a block of 8 P doubles after its stage: quarters 0 to 2 are DFT, odd, DFT in
// both kernels; the last is DFT or odd.
template <int P, bool LastOdd>
void kernel(double* x) {
  quarter<P, false>(x);
  quarter<P, true>(x + 2 * P);
  quarter<P, false>(x + 4 * P);
  quarter<P, LastOdd>(x + 6 * P);
}

void kernel_dft(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    kernel<16, false>(block);
  } else {
    kernel<8, false>(block);
  }
}
void kernel_odd(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128);
  if (n == 128) {
    kernel<16, true>(block);
  } else {
    kernel<8, true>(block);
  }
}

// ---- Blocks of 64, 128 and 256 doubles: stage and kernel in one ----
//
// The stage of a block this small is followed at once by its kernel, so both run on the
// block held in registers (and aligned stack), loaded and stored once. A block of 256
// doubles is taken the same way, its stage followed by the fused blocks of its quarters:
// the stage that would otherwise run its recurrence at every such block (they end every
// transform of 4^k 256 doubles) takes its factors as constants too, and the block is
// loaded and stored once instead of twice. The stage's
// butterflies then take the index pairs (2I, 2I + 1) of the kernel's vectors instead of
// the stage's own pairs, so each index needs its factors on their own: they are the
// factors the stage computes, by the same recurrence from the same seed, each element
// rounded as the stage's vectors round it (the compiler evaluates all of them, the
// length being a constant), with the stage's rules for index 0, the middle index Q/2
// and the mirrors Q - j. A mirror's product is negated through its factor where the
// stage negates the product itself; both are exact, so the results equal those of the
// stage followed by the kernel bit for bit.

// Values 0 to K-1 of the sequence that starts with first, second.
template <int K>
[[gnu::always_inline]] inline std::array<Cx, K> leapfrog_values(Cx first, Cx second, double m) {
  std::array<Cx, K> v{};
  v[0] = first;
  v[1] = second;
  simd::unrolled<K - 2>([&](auto I) __attribute__((always_inline)) {
    v[I + 2] = leapfrog_step(v[I], v[I + 1], m);
  });
  return v;
}
inline Cx swapped(Cx w) {
  return {w.im, w.re};
}
inline Cx negated(Cx w) {
  return {-w.re, -w.im};
}
// Factors of the index pair (lo, lo + 1), each component repeated over its lane.
inline Tw pair_factor(Cx lo, Cx hi) {
  return {simd::set4(lo.re, lo.re, hi.re, hi.re), simd::set4(lo.im, lo.im, hi.im, hi.im)};
}
// The factors w^j and w^3j of the DFT stage of Q values per quarter, j = 0 .. Q-1.
template <int Q>
struct DftFactors {
  std::array<Cx, Q> f1, f3;
  [[gnu::always_inline]] DftFactors() {
    constexpr int half = Q / 2;
    const double h = kHalfPi / (2 * Q);
    const Seed seed(h + h);
    const auto w = leapfrog_values<half + 1>({1.0, 0.0}, seed.w, seed.m1);
    const auto w3 = leapfrog_values<half>({1.0, 0.0}, cube(seed.w), seed.m3);
    simd::unrolled<Q>([&](auto J) __attribute__((always_inline)) {
      f1[J] = J < half ? w[J] : J == half ? Cx{w[half].re, w[half].re} : swapped(w[Q - J]);
      f3[J] = J < half    ? w3[J]
              : J == half ? Cx{-w[half].re, w[half].re}
                          : negated(swapped(w3[Q - J]));
    });
  }
};

// The factors w^j, omega w^j, w^3j and omega^3 w^3j of the odd stage, j = 0 .. Q-1.
template <int Q>
struct OddFactors {
  std::array<Cx, Q> fa, fb, fc, fd;
  [[gnu::always_inline]] OddFactors() {
    constexpr int half = Q / 2;
    const double h = kHalfPi / (4 * Q);
    const Seed seed(h + h);
    const Cx one{1.0, 0.0}, w3 = cube(seed.w);
    const auto a = leapfrog_values<half + 1>(one, seed.w, seed.m1);
    const auto b = leapfrog_values<half>(omega1(one), omega1(seed.w), seed.m1);
    const auto c = leapfrog_values<half>(one, w3, seed.m3);
    const auto d = leapfrog_values<half>(omega3(one), omega3(w3), seed.m3);
    simd::unrolled<Q>([&](auto J) __attribute__((always_inline)) {
      fa[J] = J < half ? a[J] : J == half ? a[half] : swapped(b[Q - J]);
      fb[J] = J < half ? b[J] : J == half ? swapped(a[half]) : swapped(a[Q - J]);
      fc[J] = J < half ? c[J] : J == half ? swapped(a[half]) : negated(swapped(d[Q - J]));
      fd[J] = J < half ? d[J] : J == half ? negated(a[half]) : negated(swapped(c[Q - J]));
    });
  }
};

// The quarters of the index pair (2I, 2I + 1) of a block of P values read from x, each
// vector once (simd::in_register: each has two uses in a butterfly), and put in v as
// InRegisters puts them.
template <int P, int I>
struct FromData {
  const double* x;
  V4* v;
  [[gnu::always_inline]] V4 get(int32_t k) const {
    return simd::in_register(simd::load4(x + 4 * (I + k * (P / 8))));
  }
  [[gnu::always_inline]] void put(int32_t k, V4 z) const { v[I + k * (P / 8)] = z; }
};
template <bool Loaded, int P, int I>
[[gnu::always_inline]] inline auto stage_quarters(const double* x, V4* v) {
  if constexpr (Loaded) {
    return InRegisters<P, I>{v};
  } else {
    return FromData<P, I>{x, v};
  }
}

// The stage of a block of P values, read from x (or, Loaded, held in v already), its
// results in v[0 .. P/2-1].
template <int P, bool Odd, bool Loaded>
[[gnu::always_inline]] inline void stage_vectors(const double* x, V4* v) {
  constexpr int QV = P / 8;
  if constexpr (Odd) {
    const OddFactors<P / 4> f;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) {
      constexpr int j = 2 * I;
      odd_butterfly(stage_quarters<Loaded, P, I>(x, v), pair_factor(f.fa[j], f.fa[j + 1]),
                    pair_factor(f.fb[j], f.fb[j + 1]), pair_factor(f.fc[j], f.fc[j + 1]),
                    pair_factor(f.fd[j], f.fd[j + 1]));
    });
  } else {
    const DftFactors<P / 4> f;
    simd::unrolled<QV>([&](auto I) __attribute__((always_inline)) {
      constexpr int j = 2 * I;
      dft_butterfly(stage_quarters<Loaded, P, I>(x, v), pair_factor(f.f1[j], f.f1[j + 1]),
                    pair_factor(f.f3[j], f.f3[j + 1]));
    });
  }
}

// The K vectors v[0 .. K-1] to out.
template <int K>
[[gnu::always_inline]] inline void store_vectors(double* out, const V4* v) {
  simd::unrolled<K>([&](auto I)
                        __attribute__((always_inline)) { simd::store4(out + 4 * I, v[I]); });
}

// Stage and kernel of a block of P = 32 or 64 values; for P = 128 the stage, then each
// quarter as a block of 32 values, as the quarter pass of 256 doubles takes them. The
// block is read from x (or, Loaded, held in v), worked on in v, and each quarter is
// stored to out as soon as it is finished, while the next ones are still to be done.
template <int P, bool Odd, bool Loaded = false>
[[gnu::always_inline]] inline void block_vectors(const double* x, V4* v, double* out) {
  constexpr int QV = P / 8;
  stage_vectors<P, Odd, Loaded>(x, v);
  if constexpr (P == 128) {
    block_vectors<32, false, true>(x, v, out);
    block_vectors<32, true, true>(x, v + QV, out + 4 * QV);
    block_vectors<32, false, true>(x, v + 2 * QV, out + 8 * QV);
    block_vectors<32, Odd, true>(x, v + 3 * QV, out + 12 * QV);
  } else {
    dft_vectors<P / 4>(v);
    store_vectors<QV>(out, v);
    odd_vectors<P / 4>(v + QV);
    store_vectors<QV>(out + 4 * QV, v + QV);
    dft_vectors<P / 4>(v + 2 * QV);
    store_vectors<QV>(out + 8 * QV, v + 2 * QV);
    if constexpr (Odd) {
      odd_vectors<P / 4>(v + 3 * QV);
    } else {
      dft_vectors<P / 4>(v + 3 * QV);
    }
    store_vectors<QV>(out + 12 * QV, v + 3 * QV);
  }
}

// A block of P = 32, 64 or 128 values (n = 64, 128 or 256 doubles), read and written once.
template <int P, bool Odd>
[[gnu::always_inline]] inline void small_block(double* x) {
  V4 v[P / 2];
  block_vectors<P, Odd>(x, v, x);
}

void dft_small_block(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128 || n == 256);
  if (n == 256) {
    small_block<128, false>(block);
  } else if (n == 128) {
    small_block<64, false>(block);
  } else {
    small_block<32, false>(block);
  }
}
void odd_small_block(int32_t n, double* block) {
  AGMPI_CHECK(n == 64 || n == 128 || n == 256);
  if (n == 256) {
    small_block<128, true>(block);
  } else if (n == 128) {
    small_block<64, true>(block);
  } else {
    small_block<32, true>(block);
  }
}

// ---- Whole transforms of up to 32 doubles ----
//
// The written-out DFT in bit-reversed order, stored straight to natural order: the lanes
// of vector I hold positions 2I and 2I + 1, whose reversals are r and r + P/2. The
// negative exponent is the positive one on conjugated data, conjugated back; the sign
// flips are exact, so this is the same arithmetic as a code with the signs of the
// imaginary terms reversed.

constexpr int reverse_bits(int p, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((p >> b) & 1) << (bits - 1 - b);
  return r;
}

template <int P, int Bits, bool Minus>
[[gnu::always_inline]] inline void small_natural(double* x) {
  V4 v[P / 2];
  simd::unrolled<P / 2>([&](auto I) __attribute__((always_inline)) {
    const V4 z = simd::load4(x + 4 * I);
    v[I] = Minus ? simd::conjugate(z) : z;
  });
  dft_vectors<P>(v);
  simd::unrolled<P / 2>([&](auto I) __attribute__((always_inline)) {
    constexpr int r = reverse_bits(2 * I, Bits);
    const V4 z = Minus ? simd::conjugate(v[I]) : v[I];
    simd::store2(x + 2 * r, simd::low(z));
    simd::store2(x + 2 * (r + P / 2), simd::high(z));
  });
}

template <bool Minus>
void small_transform(int32_t n, double* x) {
  switch (n) {
    case 4:  // the DFT of 2 values is its own conjugate form
      simd::store4(x, dft2(simd::load4(x)));
      break;
    case 8:
      small_natural<4, 2, Minus>(x);
      break;
    case 16:
      small_natural<8, 3, Minus>(x);
      break;
    case 32:
      small_natural<16, 4, Minus>(x);
      break;
    default:  // n = 2: a single value is its own transform
      break;
  }
}

}  // namespace
}  // namespace agmpi::fft_body
