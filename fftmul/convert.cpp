// Digit words to FftArray and back.
//
// A number enters the transform as balanced digits: every word from the third on is
// moved into -R/2 .. R/2 by borrowing one from the word above. That halves the size of
// the convolution's coefficients and so the round-off of the transforms. The leading
// word stays as it is, so that the product of two leading elements is the exact leading
// coefficient of the product; the lead elements carry that coefficient (and the sign)
// past the transforms, which lets fft_to_apn separate it from the coefficient that the
// cyclic convolution wraps onto the same place.
//
// On the way back every coefficient is rounded to the nearest integer and carried in
// base R. The chain divides by R only through multiplications by 1/R and (1/R)^2, and
// before it a short tail estimate rounds the result to nearest at its last word.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fftmul/fftmul.h"
#include "fftmul/fftmul_internal.h"
#include "fftmul/fftmul_vec.h"

namespace agmpi {

namespace {

// Lanes of the carry chain in fft_to_apn: as many as the fastest build runs.
constexpr int32_t kChainLanes = 16;
// Below this many coefficients per lane the chain runs as one.
constexpr int32_t kMinLaneLength = 64;

FftCarry chain_serial(const FftChainScale& k, const double* c, int16_t* words, int32_t count,
                      FftCarry st) {
  for (int32_t i = count - 1; i >= 0; --i)
    words[i] = static_cast<int16_t>(fft_chain_step(k, c[i], st));
  return st;
}

// The steps of lanes l = 0 .. 2 kPairs - 1, two to a register, from the states in lane[]:
// lane l does i = top - l seg - step for seg steps, writing words[i], and leaves its
// state in lane[l]. They are those of fft_chain_step with the carries held as doubles
// (exact integers) and the truncations done as packed conversions through int32, so
// they give the same words and states.
template <int32_t kPairs>
void chain_lane_steps(const FftChainScale& k, const double* c, int16_t* words, int32_t top,
                      int32_t seg, FftCarry* lane) {
  FftV2 t[kPairs];
  FftV2 v[kPairs];
  for (int32_t a = 0; a < kPairs; ++a) {
    t[a] = FftV2{static_cast<double>(lane[2 * a].t), static_cast<double>(lane[2 * a + 1].t)};
    v[a] = FftV2{static_cast<double>(lane[2 * a].v), static_cast<double>(lane[2 * a + 1].v)};
  }
  const FftV2 scale{k.scale, k.scale};
  const FftV2 half{0.5, 0.5};
  const FftV2 one{1.0, 1.0};
  const FftV2 inv_r2{k.inv_r2, k.inv_r2};
  const FftV2 radix{k.radix, k.radix};
  for (int32_t step = 0; step < seg; ++step) {
    for (int32_t a = 0; a < kPairs; ++a) {
      const int32_t i0 = top - 2 * a * seg - step;
      const int32_t i1 = i0 - seg;
      const FftV2 x = FftV2{c[i0], c[i1]} * scale + half + v[a];
      const FftV2 y = x * inv_r2;
      const FftV2 g = v2_trunc(y) - one;
      const FftV2 z = (y - g) * radix;
      const FftV2 b = v2_trunc(z);
      const FftV2i word = v2_to_int((z - b) * radix);
      words[i0] = static_cast<int16_t>(word[0]);
      words[i1] = static_cast<int16_t>(word[1]);
      v[a] = t[a] + b;
      t[a] = g;
    }
  }
  for (int32_t l = 0; l < 2 * kPairs; ++l) {
    lane[l] =
        FftCarry{static_cast<int32_t>(t[l / 2][l % 2]), static_cast<int32_t>(v[l / 2][l % 2])};
  }
}

// Lanes a power of two of words apart would all fall into the same cache sets; a length
// of 8 mod 16 puts their streams 64 (mod 128) bytes apart and so into different sets.
inline int32_t lane_length(int32_t seg) {
  if (seg < 4096) return seg;
  const int32_t skewed = seg - seg % 16 + 8;
  return skewed <= seg ? skewed : skewed - 16;
}

// A single chain is bound by the latency of its conversions (some 40 cycles a step), so
// segments of it run side by side. Lane l covers i from count - 1 - l seg down to
// count - (l + 1) seg; what is left at the bottom runs on its own afterwards. Lane 0
// starts from the true state, the others from zero carries. The chain's state is just
// (t, v), so once a rerun from the true incoming state meets the state of the guessed
// run, every later word agrees; a carry is absorbed within a few words except across
// runs of maximal words, which the rerun then follows.
template <int32_t kLanes, bool kAvx2>
FftCarry chain_lanes(const FftChainScale& k, const double* c, int16_t* words, int32_t count,
                     FftCarry st) {
  const int32_t seg = lane_length(count / kLanes);
  const int32_t top = count - 1;
  FftCarry lane[kLanes] = {};
  lane[0] = st;
  if constexpr (kAvx2) {
    static_assert(kLanes == kFftChainLanesAvx2);
    fft_chain_lanes_avx2(k, c, words, top, seg, lane);
  } else {
    chain_lane_steps<kLanes / 2>(k, c, words, top, seg, lane);
  }
  FftCarry truth = lane[0];
  for (int32_t l = 1; l < kLanes; ++l) {
    FftCarry guess{0, 0};
    const int32_t bottom = top - (l + 1) * seg + 1;
    int32_t i = top - l * seg;
    for (; i >= bottom && !(guess == truth); --i) {
      words[i] = static_cast<int16_t>(fft_chain_step(k, c[i], truth));
      fft_chain_step(k, c[i], guess);
    }
    if (i >= bottom) truth = lane[l];
  }
  return chain_serial(k, c, words, count - kLanes * seg, truth);
}

}  // namespace

FftChainScale fft_chain_scale(int32_t radix, int32_t N) {
  FftChainScale k;
  k.radix = static_cast<double>(radix);
  k.inv_radix = 1.0 / k.radix;
  k.inv_r2 = k.inv_radix * k.inv_radix;
  k.scale = 2.0 / static_cast<double>(N);
  return k;
}

#if !defined(AGMPI_FFTMUL_AVX2)
// No AVX2 build on this target; never called, since no engine of this build names it.
void fft_chain_lanes_avx2(const FftChainScale&, const double*, int16_t*, int32_t, int32_t,
                          FftCarry*) {}
#endif

FftCarry fft_carry_chain(const Engine& engine, const FftChainScale& k, const double* c,
                         int16_t* words, int32_t count, FftCarry st, int32_t lanes) {
  if (lanes >= kFftChainLanesAvx2 && count >= kFftChainLanesAvx2 * kMinLaneLength &&
      engine.isa == Isa::avx2) {
    return chain_lanes<kFftChainLanesAvx2, true>(k, c, words, count, st);
  }
  if (lanes >= 8 && count >= 8 * kMinLaneLength)
    return chain_lanes<8, false>(k, c, words, count, st);
  if (lanes >= 2 && count >= 2 * kMinLaneLength)
    return chain_lanes<2, false>(k, c, words, count, st);
  return chain_serial(k, c, words, count, st);
}

namespace {

// Balanced digits of the m words w[1 .. m] into el[1 .. m]: from element 3 on, a word v
// (plus the carry from below) of half or more becomes v - R and carries one into the
// element above. Whether a word carries depends on the word alone, except for a word of
// half - 1, which carries exactly when the carry into it does. So the elements are made
// first from each word's own carry, in one loop the compiler vectorizes, and then the
// runs of half - 1 that a carry enters are put right.
void balance_words(int32_t m, int32_t radix, const int16_t* w, double* el) {
  const int32_t half = radix / 2;
  el[m] = static_cast<double>(w[m] - (w[m] >= half ? radix : 0));
  for (int32_t p = 3; p < m; ++p) {
    const int32_t own = w[p] >= half ? radix : 0;
    const int32_t below = w[p + 1] >= half ? 1 : 0;
    el[p] = static_cast<double>(w[p] + below - own);
  }
  el[2] = static_cast<double>(w[2] + (m >= 3 && w[3] >= half ? 1 : 0));

  constexpr int32_t kBlock = 64;
  int32_t last = -1;  // the last word of half - 1 looked at, and the carry out of it
  int32_t last_carry = 0;
  for (int32_t top = m; top >= 3; top -= kBlock) {
    const int32_t lo = std::max(3, top - kBlock + 1);
    int32_t any = 0;
    for (int32_t p = lo; p <= top; ++p) any |= w[p] == half - 1 ? 1 : 0;
    if (!any) continue;
    for (int32_t q = top; q >= lo; --q) {
      if (w[q] != half - 1) continue;
      int32_t carry_in = 0;
      if (q + 1 == last) {
        carry_in = last_carry;
      } else if (q < m) {
        carry_in = w[q + 1] >= half ? 1 : 0;
      }
      if (carry_in) {
        el[q] = static_cast<double>(half - radix);
        el[q - 1] += 1.0;
      }
      last = q;
      last_carry = carry_in;
    }
  }
}

}  // namespace

void apn_to_fft(const Engine& /*engine*/, int32_t n, int32_t radix, int32_t N, int32_t s,
                const ApNumber& x, FftArray D) {
  double* el = D.el;
  int32_t m = 0;
  int32_t w0 = 0;
  if (n > s) {
    m = std::min(N / 2 + 1, n - s);
    w0 = x.words[s];
  }
  el[N + 1] = static_cast<double>(w0 * x.sign);
  std::fill(el + m + 1, el + N + 1, 0.0);
  // x.words + s - 1 puts the word of element p at index p.
  if (m > 1) balance_words(m, radix, x.words + s - 1, el);
  el[1] = static_cast<double>(w0);
  el[0] = static_cast<double>(x.exponent - s);
}

void fft_to_apn(const Engine& engine, int32_t n, int32_t radix, int32_t N, FftArray D,
                ApNumber& out) {
  double* el = D.el;
  const FftChainScale k = fft_chain_scale(radix, N);
  const double R = k.radix;

  // The lead element is the exact leading coefficient; whatever element 1 holds beyond
  // it is coefficient N, which the cyclic convolution wrapped onto coefficient 0.
  const double P = el[N + 1];
  const double e = std::fabs(P) * (N * 0.5);
  int32_t h = std::fabs(P) + 0.5 >= R ? 1 : 0;  // the leading coefficient fills two words
  el[N + 1] = el[1] - e;
  el[1] = e;

  const int32_t L = std::min(n, N + 1 + h);
  if (L < n) std::memset(out.words + L, 0, sizeof(int16_t) * static_cast<size_t>(n - L));

  // Rounding at the last word: the coefficients below it, weighted down by 1/R each,
  // as far as they can still change a double, give the tail T in units of the first
  // coefficient below the last word; the carry into the last word is T / R rounded to
  // nearest. (Adding a half to T before the division as well would round up every tail
  // from (R - 1) / 2R of a unit on, 86.49 to 87 at radix 10.)
  const int32_t j0 = L - h + 1;
  double T = 0.0;
  double weight = 1.0;
  for (int32_t j = j0; j <= N + 1; ++j) {
    T = T + el[j] * weight;
    weight = weight * k.inv_radix;
    if (weight < 0x1p-52) break;
  }
  const double r = T * k.scale * k.inv_r2;
  FftCarry st;
  st.t = static_cast<int32_t>(r) - 1;
  st.v = static_cast<int32_t>((r - st.t) * R + 0.5);

  // Words 1 .. L - 1; word i takes coefficient element i + 1 - h.
  if (L > 1) st = fft_carry_chain(engine, k, el + 2 - h, out.words + 1, L - 1, st, kChainLanes);

  double W = st.t * R + 0.5 + st.v;
  if (h == 0) W = W + el[1] * k.scale;
  const int32_t Q = static_cast<int32_t>(W * k.inv_radix);
  const int32_t U = static_cast<int32_t>(W - R * Q);
  out.words[0] = static_cast<int16_t>(U);
  if (Q > 0) {
    // The leading value reached R through carries from below: one more word in front,
    // and the last one drops off unrounded.
    if (n > 1) std::memmove(out.words + 1, out.words, sizeof(int16_t) * static_cast<size_t>(n - 1));
    out.words[0] = static_cast<int16_t>(Q);
    h = h + 1;
  }

  // floor(element 0 + 0.5 + h), also for negative exponents.
  const double f = el[0] + 0.5 + h;
  const int32_t a = static_cast<int32_t>(f);
  const int32_t exponent = static_cast<int32_t>(f - (a - 1)) + a - 1;

  if (out.words[0] == 0) {
    // A zero leading word means a zero product, or a lead element of 0 from an operand
    // that did not start with a non-zero word. Either way the result is the number zero,
    // and zero has all words 0: leaving stray words behind would corrupt later sums.
    std::memset(out.words, 0, sizeof(int16_t) * static_cast<size_t>(n));
    out.sign = 0;
    out.exponent = 0;
  } else {
    out.sign = P > 0.5 ? 1 : -1;
    out.exponent = exponent;
  }
}

}  // namespace agmpi
