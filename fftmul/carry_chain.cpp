// The carry chain of fft_to_apn: it walks the coefficients from the last (the least
// significant) to the first and turns them into digit words in base R, passing the
// carries up.
//
// A single chain is bound by the latency of its conversions (some 40 cycles a step), so
// segments of it run side by side. Lane l covers i from count - 1 - l seg down to
// count - (l + 1) seg; what is left at the bottom runs on its own afterwards. Lane 0
// starts from the true state, the others from zero carries. The chain's state is just
// (t, v), so once a rerun from the true incoming state meets the state of the guessed
// run, every later word agrees; a carry is absorbed within a few words except across
// runs of maximal words, which the rerun then follows.
#include "fftmul/fftmul_internal.h"

namespace agmpi {

namespace {

// Below this many coefficients per lane the chain runs as one.
constexpr int32_t kMinLaneLength = 64;

MulCarry chain_serial(const MulChainScale& k, const double* c, int16_t* words, int32_t count,
                      MulCarry st) {
  for (int32_t i = count - 1; i >= 0; --i)
    words[i] = static_cast<int16_t>(fftmul_chain_step(k, c[i], st));
  return st;
}

// Lanes a power of two of words apart would all fall into the same cache sets; a length
// of 8 mod 16 puts their streams 64 (mod 128) bytes apart and so into different sets.
int32_t lane_length(int32_t seg) {
  if (seg < 4096) return seg;
  const int32_t skewed = seg - seg % 16 + 8;
  return skewed <= seg ? skewed : skewed - 16;
}

void run_lanes(const Engine& engine, const MulChainScale& k, const double* c, int16_t* words,
               int32_t top, int32_t seg, int32_t vecs, MulCarry* lane) {
#if defined(__x86_64__)
  if (engine.isa == Isa::avx2) {
    fftmul_chain_lanes_avx2(k, c, words, top, seg, vecs, lane);
    return;
  }
#else
  static_cast<void>(engine);
#endif
  fftmul_chain_lanes_portable(k, c, words, top, seg, vecs, lane);
}

MulCarry chain_lanes(const Engine& engine, const MulChainScale& k, const double* c, int16_t* words,
                     int32_t count, MulCarry st, int32_t vecs) {
  const int32_t lanes = 4 * vecs;
  const int32_t seg = lane_length(count / lanes);
  const int32_t top = count - 1;
  MulCarry lane[4 * kMulChainMaxVecs] = {};
  lane[0] = st;
  run_lanes(engine, k, c, words, top, seg, vecs, lane);
  MulCarry truth = lane[0];
  for (int32_t l = 1; l < lanes; ++l) {
    MulCarry guess{0, 0};
    const int32_t bottom = top - (l + 1) * seg + 1;
    int32_t i = top - l * seg;
    for (; i >= bottom && !(guess == truth); --i) {
      words[i] = static_cast<int16_t>(fftmul_chain_step(k, c[i], truth));
      fftmul_chain_step(k, c[i], guess);
    }
    if (i >= bottom) truth = lane[l];
  }
  return chain_serial(k, c, words, count - lanes * seg, truth);
}

// Vectors of four lanes each build runs side by side: as many as its registers hold
// with room for the temporaries (a V4 is one register in the AVX2 build, two in the
// portable one).
int32_t lane_vecs(const Engine& engine) {
  return engine.isa == Isa::avx2 ? 3 : 2;
}

}  // namespace

MulChainScale fftmul_chain_scale(int32_t radix, int32_t N) {
  MulChainScale k;
  k.radix = static_cast<double>(radix);
  k.inv_radix = 1.0 / k.radix;
  k.inv_r2 = k.inv_radix * k.inv_radix;
  k.scale = 2.0 / static_cast<double>(N);
  // A coefficient of one product is a sum of at most N/2 + 1 products of two elements;
  // the first two elements of a head are at most R and the others at most R/2 in
  // magnitude, so it stays within 4 R^2 + (N/2 + 1) R^2 / 4, and a multiply-add sums two
  // products: (N/2 + 17) R^2 bounds that at every N, and (N/2 + 1) R^2 would not at the
  // short lengths. From 2^51 on a double holds no fraction to round, so no product can be
  // trusted beyond it either.
  k.bound = std::min((static_cast<double>(N / 2) + 17.0) * k.radix * k.radix, 0x1p51);
  return k;
}

void fftmul_check_coefficients(const Engine& engine, const MulChainScale& k, double* c,
                               int32_t count, MulCheck& chk) {
#if defined(__x86_64__)
  if (engine.isa == Isa::avx2) {
    fftmul_check_avx2(k, c, count, chk);
  } else {
    fftmul_check_portable(k, c, count, chk);
  }
#else
  static_cast<void>(engine);
  fftmul_check_portable(k, c, count, chk);
#endif
  // A fault: the coefficients out of range (NaNs among them) enter the chain as 0, so
  // that none reaches a conversion to an integer outside its range.
  if (chk.out_of_range) {
    for (int32_t i = 0; i < count; ++i) {
      if (!(std::fabs(c[i] * k.scale) <= k.bound)) c[i] = 0.0;
    }
  }
}

MulCarry fftmul_carry_chain(const Engine& engine, const MulChainScale& k, const double* c,
                            int16_t* words, int32_t count, MulCarry st, int32_t lanes) {
  for (int32_t vecs = std::min(lane_vecs(engine), lanes / 4); vecs >= 1; --vecs) {
    if (count >= 4 * vecs * kMinLaneLength)
      return chain_lanes(engine, k, c, words, count, st, vecs);
  }
  return chain_serial(k, c, words, count, st);
}

}  // namespace agmpi
