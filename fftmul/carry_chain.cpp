// The carry chain of fft_to_apn: it walks the coefficients from the last (the least
// significant) to the first and turns them into digit words in base R, passing the
// carries up.
//
// A single chain is bound by the latency of its conversions, each step waiting for the
// one before, so segments of it run side by side. Lane l covers i from count - 1 - l seg down to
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

// Segments 1 .. segments - 1 of a chain whose segments ran side by side, fixed in order:
// segment s covers c[top(s) - 1] down to c[top(s + 1)], and its guessed run, from zero
// carries, left guessed[s]. truth is the true state after segment 0; returns the true
// state after the last. Where the rerun of a segment meets its guessed run, the rest of
// the segment's words are the guessed run's, and so is its end state.
template <class Top>
MulCarry fix_segments(const MulChainScale& k, const double* c, int16_t* words, int32_t segments,
                      const Top& top, const MulCarry* guessed, MulCarry truth) {
  const auto write = [&](int32_t p, MulCarry& st) {
    words[p] = static_cast<int16_t>(fftmul_chain_step(k, c[p], st));
  };
  for (int32_t s = 1; s < segments; ++s) {
    const int32_t hi = top(s) - 1, lo = top(s + 1);
    if (fftmul_chain_rerun(k, c, hi, lo, 0, truth, write) <= hi - lo) truth = guessed[s];
  }
  return truth;
}

MulCarry chain_lanes(const Engine& engine, const MulChainScale& k, const double* c, int16_t* words,
                     int32_t count, MulCarry st, int32_t vecs) {
  const int32_t lanes = 4 * vecs;
  const int32_t seg = lane_length(count / lanes);
  MulCarry lane[4 * kMulChainMaxVecs] = {};
  lane[0] = st;
  run_lanes(engine, k, c, words, count - 1, seg, vecs, lane);
  const auto top = [&](int32_t l) { return count - l * seg; };
  const MulCarry truth = fix_segments(k, c, words, lanes, top, lane, lane[0]);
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
  k.half_inv_radix = 0.5 * k.inv_radix;
  k.radix_sq = k.radix * k.radix;
  k.inv_r2 = 1.0 / k.radix_sq;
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

namespace {

void check_build(const Engine& engine, const MulChainScale& k, const double* c, int32_t count,
                 MulCheck& chk) {
#if defined(__x86_64__)
  if (engine.isa == Isa::avx2) {
    fftmul_check_avx2(k, c, count, chk);
    return;
  }
#else
  static_cast<void>(engine);
#endif
  fftmul_check_portable(k, c, count, chk);
}

}  // namespace

void fftmul_check_coefficients(const Engine& engine, const MulChainScale& k, double* c,
                               int32_t count, MulCheck& chk) {
  MulCheck own{0.0, false, 0};
  check_build(engine, k, c, count, own);
  // A fault: the coefficients out of range (NaNs among them) enter the chain as 0, so
  // that none reaches a conversion to an integer outside its range. The vector checks
  // leave any distance for those; checked again, the range's distance is that of the
  // coefficients in range, whichever part of a cut range the fault lies in.
  // The value the failure reports is the largest coefficient that failed, taken before
  // it is zeroed.
  if (own.out_of_range) {
    double largest = 0.0;
    for (int32_t i = 0; i < count; ++i) {
      const double cs = std::fabs(c[i] * k.scale);
      if (cs <= k.bound) continue;
      largest = std::isnan(cs) ? HUGE_VAL : std::max(largest, cs);
      c[i] = 0.0;
    }
    own = MulCheck{0.0, true, 0};
    check_build(engine, k, c, count, own);
    own.out_of_range = true;
    own.largest = largest;
  }
  chk.distance = std::max(chk.distance, own.distance);
  chk.out_of_range = chk.out_of_range || own.out_of_range;
  chk.sum += own.sum;
  chk.largest = std::max(chk.largest, own.largest);
}

void fftmul_check_coefficients_parts(const Engine& engine, const MulChainScale& k, double* c,
                                     int32_t count, MulCheck& chk, int32_t parts) {
  parts = std::clamp(parts, 1, kSplitMaxParts);
  MulCheck part[kSplitMaxParts];
  engine_for(engine, parts, [&](int32_t p) {
    const int32_t lo = split_start(count, parts, p);
    const int32_t hi = split_start(count, parts, p + 1);
    part[p] = MulCheck{0.0, false, 0};
    fftmul_check_coefficients(engine, k, c + lo, hi - lo, part[p]);
  });
  // The largest distance and the range flag are a maximum and an or, and the sum is one
  // of integers modulo 2^64: none depends on the order the parts are taken in.
  for (int32_t p = 0; p < parts; ++p) {
    chk.distance = std::max(chk.distance, part[p].distance);
    chk.out_of_range = chk.out_of_range || part[p].out_of_range;
    chk.sum += part[p].sum;
    chk.largest = std::max(chk.largest, part[p].largest);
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

MulCarry fftmul_carry_chain_parts(const Engine& engine, const MulChainScale& k, const double* c,
                                  int16_t* words, int32_t count, MulCarry st, int32_t lanes,
                                  int32_t parts) {
  parts = std::clamp(parts, 1, kSplitMaxParts);
  if (parts == 1) return fftmul_carry_chain(engine, k, c, words, count, st, lanes);
  // Part p covers i from top(p) - 1 down to top(p + 1); part 0 holds the last
  // coefficients, where the chain starts.
  const auto top = [&](int32_t p) { return count - split_start(count, parts, p); };
  MulCarry end[kSplitMaxParts];
  // Task t runs part parts - 1 - t: the pool hands a thread the same tasks pass after pass,
  // and task t of the check before and of the word loops after covers the coefficients and
  // words from the first end, so that the thread that checked a stretch of coefficients
  // carries it from its own cache and leaves its words where the next pass reads them.
  // Counted from the chain's end, each stretch would move to another core twice.
  engine_for(engine, parts, [&](int32_t task) {
    const int32_t p = parts - 1 - task;
    const int32_t bottom = top(p + 1);
    end[p] = fftmul_carry_chain(engine, k, c + bottom, words + bottom, top(p) - bottom,
                                p == 0 ? st : MulCarry{0, 0}, lanes);
  });
  // The guessed run of a part is the serial chain from zero carries at its top, which
  // its lanes reproduce exactly; once the true chain's state equals it, so does every
  // later word.
  return fix_segments(k, c, words, parts, top, end, end[0]);
}

}  // namespace agmpi
