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

// The steps of one V4 of lanes from the state (t, v), as fftmul_chain_step takes them:
// the chain's state is all a step takes besides its coefficient.
[[gnu::always_inline]] inline simd::V4 chain_split(const MulChainScale& k, simd::V4 X, simd::V4& t,
                                                   simd::V4& v) {
  const simd::V4 x = X + v;
  const simd::V4 g = simd::trunc(x * simd::splat(k.inv_r2)) - simd::splat(1.0);
  const simd::V4 rem = x - g * simd::splat(k.radix_sq);
  const simd::V4 b = simd::trunc(rem * simd::splat(k.inv_radix) + simd::splat(k.half_inv_radix));
  v = t + b;
  t = g;
  return rem - b * simd::splat(k.radix);
}

// Rows r[0 .. 3] to columns: element j of row i goes to element i of row j.
[[gnu::always_inline]] inline void transpose4(simd::V4* r) {
  using simd::V4;
  const V4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
  const V4 t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
  const V4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
  const V4 t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
  r[0] = simd::low_low(t0, t2);
  r[1] = simd::low_low(t1, t3);
  r[2] = simd::high_high(t0, t2);
  r[3] = simd::high_high(t1, t3);
}

// Steps of the lanes go in blocks of kChainBlock, in three passes. The first reads four
// consecutive coefficients of each of four lanes as one vector each and transposes them
// into the four steps' vectors, rounded; the second runs the chain over the block with
// little but its state in registers; the third transposes the words back and writes
// four of a lane at once. One load and one store of a lane a step would otherwise take a
// scalar move each, and the registers that the chains need to hide their latency would
// hold the lanes' pointers instead.
//
// A chain runs on the state (t + 1, u + 1, b) with v = u + b, and on X - 1: then
// x = ((X - 1) + (u + 1)) + b, and the remainder is (x + R^2) - (g + 1) R^2. Every one of
// these is a sum or a product of integers below 2^53 and so exact: x, g and the
// remainder are those of fftmul_chain_split, and so are the words and the states, while
// the path from one step's b to the next one's is two operations shorter. The sum
// (X - 1) + (u + 1) of the next step is made as soon as its u is known, in the block's
// own store, so that a chain holds two vectors in registers.
inline constexpr int32_t kChainBlock = 16;
// Lanes longer than this go step by step: the two chains a lane and the block's
// transposes read and write twice the streams of memory, more than the processor's
// prefetch follows once the coefficients no longer fit its caches.
inline constexpr int32_t kChainBlockedMost = 1 << 15;

struct ChainState {
  simd::V4 tq;  // t + 1
  simd::V4 uq;  // u + 1, between blocks
  simd::V4 b;
};

inline ChainState chain_state(simd::V4 t, simd::V4 v) {
  return {t + simd::splat(1.0), v + simd::splat(1.0), simd::splat(0.0)};
}

// Chain a runs the lanes i = tops[a] - l seg - step - s, l = 0 .. 3, s = 0 .. kChainBlock - 1.
template <int kChains>
[[gnu::always_inline]] inline void chain_block(const MulChainScale& k, const double* c,
                                               int16_t* words, const int32_t* tops, int32_t seg,
                                               int32_t step, ChainState* st) {
  using simd::V4;
  typedef int16_t S4 __attribute__((vector_size(8)));
  V4 xs[kChains][kChainBlock];
  const auto at = [&](int a, int32_t l, int32_t s) { return tops[a] - l * seg - step - s; };
  const V4 scale = simd::splat(k.scale), shift = simd::splat(kMulRoundShift);
  const V4 one = simd::splat(1.0);
  for (int a = 0; a < kChains; ++a) {
    for (int32_t s = 0; s < kChainBlock; s += 4) {
      V4 r[4];
      for (int32_t l = 0; l < 4; ++l) r[l] = simd::load4(c + at(a, l, s + 3));
      transpose4(r);
      for (int32_t j = 0; j < 4; ++j) xs[a][s + 3 - j] = (((r[j] * scale) + shift) - shift) - one;
    }
    xs[a][0] = xs[a][0] + st[a].uq;
  }
  const V4 inv_r2 = simd::splat(k.inv_r2);
  const V4 radix_sq = simd::splat(k.radix_sq);
  const V4 inv_radix = simd::splat(k.inv_radix);
  const V4 half_inv_radix = simd::splat(k.half_inv_radix);
  const V4 radix = simd::splat(k.radix);
  V4 tq[kChains], b[kChains];
  for (int a = 0; a < kChains; ++a) {
    tq[a] = st[a].tq;
    b[a] = st[a].b;
  }
  for (int32_t s = 0; s < kChainBlock; ++s) {
    simd::unrolled<kChains>([&](auto a) {
      const V4 x = xs[a][s] + b[a];
      const V4 q = simd::trunc(x * inv_r2);
      if (s + 1 < kChainBlock) {
        xs[a][s + 1] = xs[a][s + 1] + tq[a];
      } else {
        st[a].uq = tq[a];
      }
      const V4 rem = (x + radix_sq) - q * radix_sq;
      b[a] = simd::trunc(rem * inv_radix + half_inv_radix);
      xs[a][s] = rem - b[a] * radix;
      tq[a] = q;
    });
  }
  for (int a = 0; a < kChains; ++a) {
    st[a].tq = tq[a];
    st[a].b = b[a];
    for (int32_t s = 0; s < kChainBlock; s += 4) {
      V4 r[4] = {xs[a][s + 3], xs[a][s + 2], xs[a][s + 1], xs[a][s]};
      transpose4(r);
      for (int32_t l = 0; l < 4; ++l) {
        const S4 w = __builtin_convertvector(simd::to_int32(r[l]), S4);
        std::memcpy(words + at(a, l, s + 3), &w, sizeof w);
      }
    }
  }
}

// Lane l's state (t, v) of a chain state.
inline MulCarry chain_carry(const ChainState& st, int32_t l) {
  return MulCarry{static_cast<int32_t>(st.tq[l] - 1.0),
                  static_cast<int32_t>((st.uq[l] - 1.0) + st.b[l])};
}

// The first 2h steps of every lane, h a multiple of kChainBlock, as two chains a lane:
// steps 0 .. h - 1 from the lane's state, and beside them steps h .. 2h - 1 from zero
// carries, which the true chain then fixes as fftmul_chain_rerun says, from where the
// first ends until the two states meet. So twice the chains hide the latency of each
// other's steps. The states after step 2h - 1 go back into t and v.
template <int kVecs>
[[gnu::always_inline]] inline void chain_halves(const MulChainScale& k, const double* c,
                                                int16_t* words, int32_t top, int32_t seg, int32_t h,
                                                simd::V4* t, simd::V4* v) {
  int32_t tops[2 * kVecs];
  ChainState st[2 * kVecs];
  for (int a = 0; a < kVecs; ++a) {
    tops[a] = top - 4 * a * seg;
    tops[kVecs + a] = tops[a] - h;
    st[a] = chain_state(t[a], v[a]);
    st[kVecs + a] = chain_state(simd::splat(0.0), simd::splat(0.0));
  }
  for (int32_t step = 0; step < h; step += kChainBlock)
    chain_block<2 * kVecs>(k, c, words, tops, seg, step, st);
  for (int a = 0; a < kVecs; ++a) {
    for (int32_t l = 0; l < 4; ++l) {
      MulCarry truth = chain_carry(st[a], l);
      const int32_t hi = tops[kVecs + a] - l * seg, lo = hi - h + 1;
      const auto write = [&](int32_t p, MulCarry& cs) {
        words[p] = static_cast<int16_t>(fftmul_chain_step(k, c[p], cs));
      };
      if (fftmul_chain_rerun(k, c, hi, lo, 0, truth, write) <= hi - lo)
        truth = chain_carry(st[kVecs + a], l);
      t[a][l] = truth.t;
      v[a][l] = truth.v;
    }
  }
}

template <int kVecs>
[[gnu::always_inline]] inline void chain_lane_steps(const MulChainScale& k, const double* c,
                                                    int16_t* words, int32_t top, int32_t seg,
                                                    MulCarry* lane) {
  using simd::V4;
  V4 t[kVecs];
  V4 v[kVecs];
  simd::unrolled<kVecs>([&](auto a) {
    const MulCarry* l = lane + 4 * a;
    t[a] = simd::set4(l[0].t, l[1].t, l[2].t, l[3].t);
    v[a] = simd::set4(l[0].v, l[1].v, l[2].v, l[3].v);
  });
  const int32_t h = seg <= kChainBlockedMost ? seg / (2 * kChainBlock) * kChainBlock : 0;
  if (h > 0) chain_halves<kVecs>(k, c, words, top, seg, h, t, v);
  const V4 scale = simd::splat(k.scale);
  const V4 shift = simd::splat(kMulRoundShift);
  for (int32_t step = 2 * h; step < seg; ++step) {
    simd::unrolled<kVecs>([&](auto a) {
      const int32_t i0 = top - 4 * a * seg - step;
      const double* ci = c + i0;
      const V4 cs = simd::set4(ci[0], ci[-seg], ci[-2 * seg], ci[-3 * seg]) * scale;
      const simd::I4 word = simd::to_int32(chain_split(k, (cs + shift) - shift, t[a], v[a]));
      int16_t* wi = words + i0;
      wi[0] = static_cast<int16_t>(word[0]);
      wi[-seg] = static_cast<int16_t>(word[1]);
      wi[-2 * seg] = static_cast<int16_t>(word[2]);
      wi[-3 * seg] = static_cast<int16_t>(word[3]);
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
