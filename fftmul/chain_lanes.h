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

// A chain runs on the state (t + 1, u + 1, b) with v = u + b, and on X - 1, made as
// (X + 1.5 2^52) - (1.5 2^52 + 1) from the coefficient: then x = ((X - 1) + (u + 1)) + b,
// and the remainder is (x + R^2) - (g + 1) R^2. Every one of these is a sum or a product
// of integers below 2^53 and so exact: x, g and the remainder are those of
// fftmul_chain_split, and so are the words and the states, while the path from one
// step's b to the next one's is two operations shorter.
struct ChainState {
  simd::V4 tq;  // t + 1
  simd::V4 uq;  // u + 1
  simd::V4 b;
};

struct ChainConstants {
  simd::V4 scale, shift, shift_one, inv_r2, radix_sq, inv_radix, half_inv_radix, radix;
};

inline ChainConstants chain_constants(const MulChainScale& k) {
  using simd::splat;
  return {splat(k.scale),    splat(kMulRoundShift), splat(kMulRoundShift + 1.0), splat(k.inv_r2),
          splat(k.radix_sq), splat(k.inv_radix),    splat(k.half_inv_radix),     splat(k.radix)};
}

// X - 1 of four coefficients c.
[[gnu::always_inline]] inline simd::V4 chain_rounded(const ChainConstants& kc, simd::V4 c) {
  return (c * kc.scale + kc.shift) - kc.shift_one;
}

// The step from xu = (X - 1) + (u + 1): the word, with b the step's own carry and q = g + 1.
[[gnu::always_inline]] inline simd::V4 chain_offset_split(const ChainConstants& kc, simd::V4 xu,
                                                          simd::V4& b, simd::V4& q) {
  const simd::V4 x = xu + b;
  q = simd::trunc(x * kc.inv_r2);
  const simd::V4 rem = (x + kc.radix_sq) - q * kc.radix_sq;
  b = simd::trunc(rem * kc.inv_radix + kc.half_inv_radix);
  return rem - b * kc.radix;
}

// The step of fftmul_chain_split on four lanes, from the state (t, v).
[[gnu::always_inline]] inline simd::V4 chain_split(const ChainConstants& kc, simd::V4 X,
                                                   simd::V4& t, simd::V4& v) {
  const simd::V4 x = X + v;
  const simd::V4 g = simd::trunc(x * kc.inv_r2) - simd::splat(1.0);
  const simd::V4 rem = x - g * kc.radix_sq;
  const simd::V4 b = simd::trunc(rem * kc.inv_radix + kc.half_inv_radix);
  v = t + b;
  t = g;
  return rem - b * kc.radix;
}

// Lane l's state (t, v), and the state of lane l set to it.
inline MulCarry chain_carry(const ChainState& st, int32_t l) {
  return MulCarry{static_cast<int32_t>(st.tq[l] - 1.0),
                  static_cast<int32_t>((st.uq[l] - 1.0) + st.b[l])};
}
inline void set_chain_carry(ChainState& st, int32_t l, MulCarry carry) {
  st.tq[l] = carry.t + 1.0;
  st.uq[l] = carry.v + 1.0;
  st.b[l] = 0.0;
}

// Steps of the lanes go in blocks of kChainBlock, in three passes. The first reads four
// consecutive coefficients of each of four lanes as one vector each and transposes them
// into the four steps' vectors, rounded; the second runs the chain over the block with
// little but its state in registers; the third transposes the words back and writes
// four of a lane at once. One load and one store of a lane a step would otherwise take a
// scalar move each, and the registers that the chains need to hide their latency would
// hold the lanes' pointers instead. The sum (X - 1) + (u + 1) of the next step is made
// as soon as its u is known, in the block's own store, so that a chain holds two
// vectors in registers.
inline constexpr int32_t kChainBlock = 16;
// Lanes longer than this go step by step: the two chains a lane and the block's
// transposes read and write twice the streams of memory, more than the processor's
// prefetch follows once the coefficients no longer fit its caches.
inline constexpr int32_t kChainBlockedMost = 1 << 15;

// Chain a runs the lanes i = tops[a] - l seg - step - s, l = 0 .. 3, s = 0 .. kChainBlock - 1.
template <int kChains>
[[gnu::always_inline]] inline void chain_block(const ChainConstants& kc, const double* c,
                                               int16_t* words, const int32_t* tops, int32_t seg,
                                               int32_t step, ChainState* st) {
  using simd::V4;
  typedef int16_t S4 __attribute__((vector_size(8)));
  V4 xs[kChains][kChainBlock];
  const auto at = [&](int a, int32_t l, int32_t s) { return tops[a] - l * seg - step - s; };
  for (int a = 0; a < kChains; ++a) {
    for (int32_t s = 0; s < kChainBlock; s += 4) {
      V4 r[4];
      for (int32_t l = 0; l < 4; ++l) r[l] = simd::load4(c + at(a, l, s + 3));
      transpose4(r);
      for (int32_t j = 0; j < 4; ++j) xs[a][s + 3 - j] = chain_rounded(kc, r[j]);
    }
    xs[a][0] = xs[a][0] + st[a].uq;
  }
  V4 tq[kChains], b[kChains];
  for (int a = 0; a < kChains; ++a) {
    tq[a] = st[a].tq;
    b[a] = st[a].b;
  }
  for (int32_t s = 0; s < kChainBlock; ++s) {
    simd::unrolled<kChains>([&](auto a) {
      V4 q;
      const V4 word = chain_offset_split(kc, xs[a][s], b[a], q);
      if (s + 1 < kChainBlock) {
        xs[a][s + 1] = xs[a][s + 1] + tq[a];
      } else {
        st[a].uq = tq[a];
      }
      xs[a][s] = word;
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

// The first 2h steps of every lane, h a multiple of kChainBlock, as two chains a lane:
// steps 0 .. h - 1 from the lane's state, and beside them steps h .. 2h - 1 from zero
// carries, which the true chain then fixes as fftmul_chain_rerun says, from where the
// first ends until the two states meet. So twice the chains hide the latency of each
// other's steps. The states after step 2h - 1 go back into st.
template <int kVecs>
[[gnu::always_inline]] inline void chain_halves(const MulChainScale& k, const ChainConstants& kc,
                                                const double* c, int16_t* words, int32_t top,
                                                int32_t seg, int32_t h, ChainState* st) {
  int32_t tops[2 * kVecs];
  ChainState both[2 * kVecs];
  for (int a = 0; a < kVecs; ++a) {
    tops[a] = top - 4 * a * seg;
    tops[kVecs + a] = tops[a] - h;
    both[a] = st[a];
    for (int32_t l = 0; l < 4; ++l) set_chain_carry(both[kVecs + a], l, MulCarry{0, 0});
  }
  for (int32_t step = 0; step < h; step += kChainBlock)
    chain_block<2 * kVecs>(kc, c, words, tops, seg, step, both);
  for (int a = 0; a < kVecs; ++a) {
    for (int32_t l = 0; l < 4; ++l) {
      MulCarry truth = chain_carry(both[a], l);
      const int32_t hi = tops[kVecs + a] - l * seg, lo = hi - h + 1;
      const auto write = [&](int32_t p, MulCarry& cs) {
        words[p] = static_cast<int16_t>(fftmul_chain_step(k, c[p], cs));
      };
      if (fftmul_chain_rerun(k, c, hi, lo, 0, truth, write) <= hi - lo)
        truth = chain_carry(both[kVecs + a], l);
      set_chain_carry(st[a], l, truth);
    }
  }
}

template <int kVecs>
[[gnu::always_inline]] inline void chain_lane_steps(const MulChainScale& k, const double* c,
                                                    int16_t* words, int32_t top, int32_t seg,
                                                    MulCarry* lane) {
  using simd::V4;
  const ChainConstants kc = chain_constants(k);
  ChainState st[kVecs];
  for (int a = 0; a < kVecs; ++a)
    for (int32_t l = 0; l < 4; ++l) set_chain_carry(st[a], l, lane[4 * a + l]);
  const int32_t h = seg <= kChainBlockedMost ? seg / (2 * kChainBlock) * kChainBlock : 0;
  if (h > 0) chain_halves<kVecs>(k, kc, c, words, top, seg, h, st);
  // Step by step the chain keeps (t, v), two vectors to a chain: a third would not
  // leave the loop the registers it needs.
  V4 t[kVecs], v[kVecs];
  for (int a = 0; a < kVecs; ++a) {
    for (int32_t l = 0; l < 4; ++l) {
      const MulCarry carry = chain_carry(st[a], l);
      t[a][l] = carry.t;
      v[a][l] = carry.v;
    }
  }
  for (int32_t step = 2 * h; step < seg; ++step) {
    simd::unrolled<kVecs>([&](auto a) {
      const int32_t i0 = top - 4 * a * seg - step;
      const double* ci = c + i0;
      const V4 cs = simd::set4(ci[0], ci[-seg], ci[-2 * seg], ci[-3 * seg]) * kc.scale;
      const simd::I4 word = simd::to_int32(chain_split(kc, (cs + kc.shift) - kc.shift, t[a], v[a]));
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
