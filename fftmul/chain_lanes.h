// The side-by-side lanes of the carry chain, written once over the vector types of
// simd/vec.h and compiled once per build: include it only after simd/vec.h, between
// simd/target_*_begin.h and simd/target_end.h. Everything here has internal linkage.
//
// Each lane is fftmul_chain_step on its own coefficients, four lanes to a V4. The carries
// are held as doubles (exact integers, below 2^31 in magnitude), and the truncations
// that feed back into the chain are trunc() of simd/vec.h, which gives for every such
// value the double that the conversion through int32_t gives. No operation fuses a
// product with a sum, so each lane computes what the serial step computes, and writes
// the same words and leaves the same states in every build.
#pragma once

namespace agmpi {
namespace {

template <int kVecs>
[[gnu::always_inline]] inline void chain_lane_steps(const MulChainScale& k, const double* c,
                                                    int16_t* words, int32_t top, int32_t seg,
                                                    MulCarry* lane) {
  using simd::I4;
  using simd::V4;
  V4 t[kVecs];
  V4 v[kVecs];
  simd::unrolled<kVecs>([&](auto a) {
    const MulCarry* l = lane + 4 * a;
    t[a] = simd::set4(l[0].t, l[1].t, l[2].t, l[3].t);
    v[a] = simd::set4(l[0].v, l[1].v, l[2].v, l[3].v);
  });
  const V4 scale = simd::splat(k.scale);
  const V4 shift = simd::splat(kMulRoundShift);
  const V4 one = simd::splat(1.0);
  const V4 inv_r2 = simd::splat(k.inv_r2);
  const V4 radix_sq = simd::splat(k.radix_sq);
  const V4 inv_radix = simd::splat(k.inv_radix);
  const V4 half_inv_radix = simd::splat(k.half_inv_radix);
  const V4 radix = simd::splat(k.radix);
  for (int32_t step = 0; step < seg; ++step) {
    simd::unrolled<kVecs>([&](auto a) {
      const int32_t i0 = top - 4 * a * seg - step;
      const double* ci = c + i0;
      const V4 cs = simd::set4(ci[0], ci[-seg], ci[-2 * seg], ci[-3 * seg]) * scale;
      const V4 x = ((cs + shift) - shift) + v[a];
      const V4 g = simd::trunc(x * inv_r2) - one;
      const V4 rem = x - g * radix_sq;
      const V4 b = simd::trunc(rem * inv_radix + half_inv_radix);
      const I4 word = simd::to_int32(rem - b * radix);
      int16_t* wi = words + i0;
      wi[0] = static_cast<int16_t>(word[0]);
      wi[-seg] = static_cast<int16_t>(word[1]);
      wi[-2 * seg] = static_cast<int16_t>(word[2]);
      wi[-3 * seg] = static_cast<int16_t>(word[3]);
      v[a] = t[a] + b;
      t[a] = g;
    });
  }
  simd::unrolled<kVecs>([&](auto a) {
    for (int32_t l = 0; l < 4; ++l) {
      lane[4 * a + l] = MulCarry{static_cast<int32_t>(t[a][l]), static_cast<int32_t>(v[a][l])};
    }
  });
}

// The product check of c[0 .. count - 1] into chk, as fftmul_check computes it one
// coefficient at a time: the same distances, the same sum (modulo 2^64, in any order) and
// the same range flag, with the coefficients in contiguous vectors, two side by side.
// Where a coefficient fails the range check, the distance and the sum may take any value:
// the product fails on the range first.
[[gnu::always_inline]] inline void check_build(const MulChainScale& k, const double* c,
                                               int32_t count, MulCheck& chk) {
  using simd::L4;
  using simd::V4;
  // The sum wraps modulo 2^64, so its lanes are unsigned.
  typedef uint64_t U4 __attribute__((vector_size(32)));
  constexpr int kVecs = 2;
  const V4 scale = simd::splat(k.scale);
  const V4 bound = simd::splat(k.bound);
  const V4 shift = simd::splat(kMulRoundShift);
  const L4 magnitude = L4{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  V4 distance[kVecs];
  U4 sum[kVecs];
  // The range flag is kept as a mask of lanes still in range, ANDed with each
  // comparison: its negated form would need an all-ones constant in a register of its
  // own, one more than the loop has, and a sum would then spill.
  L4 good[kVecs];
  simd::unrolled<kVecs>([&](auto a) {
    distance[a] = simd::splat(0.0);
    sum[a] = U4{0, 0, 0, 0};
    good[a] = L4{-1, -1, -1, -1};
  });
  int32_t i = 0;
  for (; i + 4 * kVecs <= count; i += 4 * kVecs) {
    simd::unrolled<kVecs>([&](auto a) {
      const V4 cs = simd::load4(c + i + 4 * a) * scale;
      // (a), a NaN failing the comparison.
      good[a] &= (reinterpret_cast<V4>(reinterpret_cast<L4>(cs) & magnitude) <= bound);
      // (b) and (c): cs + 1.5 2^52 is the nearest integer, and its low bits are that integer.
      const V4 shifted = cs + shift;
      const V4 d = reinterpret_cast<V4>(reinterpret_cast<L4>(cs - (shifted - shift)) & magnitude);
      distance[a] = d > distance[a] ? d : distance[a];
      sum[a] += reinterpret_cast<U4>(shifted);
    });
  }
  const uint64_t shift_bits = fftmul_bits(kMulRoundShift);
  simd::unrolled<kVecs>([&](auto a) {
    for (int32_t l = 0; l < 4; ++l) {
      chk.distance = std::max(chk.distance, distance[a][l]);
      chk.out_of_range = chk.out_of_range || good[a][l] == 0;
      chk.sum += sum[a][l];
    }
  });
  chk.sum -= static_cast<uint64_t>(i) * shift_bits;
  for (; i < count; ++i) fftmul_check(k, c[i], chk);
}

// The entry point of a build: vecs = 1 .. kMulChainMaxVecs.
[[gnu::always_inline]] inline void chain_lanes_build(const MulChainScale& k, const double* c,
                                                     int16_t* words, int32_t top, int32_t seg,
                                                     int32_t vecs, MulCarry* lane) {
  static_assert(kMulChainMaxVecs == 3);
  if (vecs == 3) {
    chain_lane_steps<3>(k, c, words, top, seg, lane);
  } else if (vecs == 2) {
    chain_lane_steps<2>(k, c, words, top, seg, lane);
  } else {
    chain_lane_steps<1>(k, c, words, top, seg, lane);
  }
}

}  // namespace
}  // namespace agmpi
