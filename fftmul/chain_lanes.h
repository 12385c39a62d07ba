// The side-by-side lanes of the carry chain, written once over the vector types of
// simd/vec.h and compiled once per build: include it only after simd/vec.h, between
// simd/target_*_begin.h and simd/target_end.h. Everything here has internal linkage.
//
// Each lane is fftmul_chain_step on its own coefficients, four lanes to a V4. The carries
// are held as doubles (exact integers, below 2^31 in magnitude), and the truncations
// that feed back into the chain are trunc() of simd/vec.h, which gives for every such
// value the double that the conversion through int32_t gives. No operation fuses a
// product with a sum, so each lane computes what the serial step computes, and writes
// the same words and leaves the same states in every build. Each coefficient is checked
// as fftmul_check checks it, in lanes of their own: the checks feed nothing back into
// the chain, so they run beside its latency-bound steps.
#pragma once

namespace agmpi {
namespace {

template <int kVecs>
[[gnu::always_inline]] inline void chain_lane_steps(const MulChainScale& k, const double* c,
                                                    int16_t* words, int32_t top, int32_t seg,
                                                    MulCarry* lane, MulCheck& chk) {
  using simd::I4;
  using simd::L4;
  using simd::V4;
  V4 t[kVecs];
  V4 v[kVecs];
  simd::unrolled<kVecs>([&](auto a) {
    const MulCarry* l = lane + 4 * a;
    t[a] = simd::set4(l[0].t, l[1].t, l[2].t, l[3].t);
    v[a] = simd::set4(l[0].v, l[1].v, l[2].v, l[3].v);
  });
  const V4 scale = simd::splat(k.scale);
  const V4 half = simd::splat(0.5);
  const V4 one = simd::splat(1.0);
  const V4 inv_r2 = simd::splat(k.inv_r2);
  const V4 radix = simd::splat(k.radix);
  const V4 bound = simd::splat(k.bound);
  const V4 zero = simd::splat(0.0);
  const V4 shift = simd::splat(kMulRoundShift);
  const L4 shift_bits = reinterpret_cast<L4>(shift);
  V4 distance[kVecs];
  L4 sum[kVecs];
  L4 bad[kVecs];
  simd::unrolled<kVecs>([&](auto a) {
    distance[a] = zero;
    sum[a] = L4{0, 0, 0, 0};
    bad[a] = L4{0, 0, 0, 0};
  });
  for (int32_t step = 0; step < seg; ++step) {
    simd::unrolled<kVecs>([&](auto a) {
      const int32_t i0 = top - 4 * a * seg - step;
      const double* ci = c + i0;
      const V4 product = simd::set4(ci[0], ci[-seg], ci[-2 * seg], ci[-3 * seg]) * scale;
      // (a): a NaN fails both comparisons.
      const L4 in_range = (product <= bound) & (product >= -bound);
      bad[a] |= ~in_range;
      const V4 cs = in_range ? product : zero;
      const V4 shifted = cs + shift;
      const V4 e = cs - (shifted - shift);
      const V4 d = e > -e ? e : -e;
      distance[a] = d > distance[a] ? d : distance[a];
      sum[a] += reinterpret_cast<L4>(shifted) - shift_bits;
      const V4 x = cs + half + v[a];
      const V4 y = x * inv_r2;
      const V4 g = simd::trunc(y) - one;
      const V4 z = (y - g) * radix;
      const V4 b = simd::trunc(z);
      const I4 word = simd::to_int32((z - b) * radix);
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
      chk.distance = std::max(chk.distance, distance[a][l]);
      chk.out_of_range = chk.out_of_range || bad[a][l] != 0;
      chk.sum += static_cast<uint64_t>(sum[a][l]);
    }
  });
}

// The entry point of a build: vecs = 1 .. kMulChainMaxVecs.
[[gnu::always_inline]] inline void chain_lanes_build(const MulChainScale& k, const double* c,
                                                     int16_t* words, int32_t top, int32_t seg,
                                                     int32_t vecs, MulCarry* lane, MulCheck& chk) {
  static_assert(kMulChainMaxVecs == 3);
  if (vecs == 3) {
    chain_lane_steps<3>(k, c, words, top, seg, lane, chk);
  } else if (vecs == 2) {
    chain_lane_steps<2>(k, c, words, top, seg, lane, chk);
  } else {
    chain_lane_steps<1>(k, c, words, top, seg, lane, chk);
  }
}

}  // namespace
}  // namespace agmpi
