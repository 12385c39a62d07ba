// The carried word loops shared among the engine's workers, with the words of one thread.
//
// The words are cut into one contiguous segment per worker. A sum, difference or product
// runs from the last word to the first, so each segment depends on the segment after it
// through one carry (borrow) alone. Every task makes its segment as if no carry came in
// and reports the carry out of its first word; then the calling thread goes through the
// segments from the last to the first with the true carries and adds the difference
// into each segment's words, where it is absorbed at the first word that does not pass
// it on. With random words that is the first word or two; a run of radix - 1 words (of
// 0 for a borrow) is walked to its end, so the words are exact in every case, only
// slower. The fix-up works on the result words alone, since the result may lie over an
// operand that is gone by then. Halving needs no fix-up: the remainder a word receives
// is the parity of the word before it, known up front.
//
// A segment's result may lie over the words that the next segment reads (the result
// one word further down an operand). So the words at the edges of each segment are read
// by the calling thread before the tasks start, and the tasks leave those words'
// results to it: a sum's task stops short of its segment's last word, a halving's task
// starts after its segment's first word. The tasks then read and write disjoint words.
// Overlaps that the serial loops allow beyond these (a result several words further
// down an operand) would make one segment's result overwrite the next one's operands;
// those stay on the calling thread.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"
#include "run/pool.h"

namespace agmpi {
namespace {

// The engine for one segment: its own pool would only run inline.
Engine on_this_thread(const Engine& engine) {
  Engine one = engine;
  one.pool = nullptr;
  return one;
}

// How many words out lies further down from in (negative: further up). Only whether the
// two ranges overlap and by how much matters, so the addresses are compared as numbers.
int64_t words_down(const int16_t* in, const int16_t* out) {
  const auto a = reinterpret_cast<uintptr_t>(in);
  const auto b = reinterpret_cast<uintptr_t>(out);
  return b >= a ? static_cast<int64_t>((b - a) / sizeof(int16_t))
                : -static_cast<int64_t>((a - b) / sizeof(int16_t));
}

// Whether out, over count words, overlaps in other than by the shifts listed.
bool overlaps_otherwise(int32_t count, const int16_t* in, const int16_t* out, int64_t shift_a,
                        int64_t shift_b) {
  const int64_t d = words_down(in, out);
  if (d == shift_a || d == shift_b) return false;
  return d > -count && d < count;
}

// One carry (borrow) into the end of words[0 .. count-1]; returns the carry out of
// words[0].
int32_t carry_one(int32_t count, int32_t radix, int16_t* words) {
  for (int32_t i = count - 1; i >= 0; --i) {
    if (words[i] != radix - 1) {
      ++words[i];
      return 0;
    }
    words[i] = 0;
  }
  return 1;
}

int32_t borrow_one(int32_t count, int32_t radix, int16_t* words) {
  for (int32_t i = count - 1; i >= 0; --i) {
    if (words[i] != 0) {
      --words[i];
      return 0;
    }
    words[i] = static_cast<int16_t>(radix - 1);
  }
  return 1;
}

// A carry c into the end of words[0 .. count-1], c any non-negative value; returns what
// leaves words[0]. c shrinks by the radix with every word, and from 1 on it moves only
// through words of radix - 1.
int64_t carry_value(int32_t count, int64_t radix, int16_t* words, int64_t c) {
  for (int32_t i = count - 1; i >= 0 && c != 0; --i) {
    const int64_t t = words[i] + c;
    words[i] = static_cast<int16_t>(t % radix);
    c = t / radix;
  }
  return c;
}

// The words of a x m for any 0 <= m < 2^31, each with the carry from the word after it,
// one word at a time; returns the carry out of word 0 (see small.cpp for why the
// doubles are exact).
double product_words_carried(int32_t n, const int16_t* a, int16_t* r, double radix, double m) {
  const double R = 1.0 / radix;
  double q = 0.0;
  for (int32_t i = n - 1; i >= 0; --i) {
    const double g = a[i] * m + q + 0.5;
    q = std::trunc(g * R);
    r[i] = static_cast<int16_t>(std::trunc(g - radix * q));
  }
  return q;
}

double product_words_one_thread(const Engine& engine, int32_t n, const int16_t* a, int16_t* r,
                                double radix, double m) {
  return m <= radix ? apn_product_words(engine, n, a, r, radix, m)
                    : product_words_carried(n, a, r, radix, m);
}

// What the calling thread keeps of a segment of a sum or difference.
struct CarriedSegment {
  int32_t last;   // x op y at the segment's last word, read before the tasks start
  int32_t guess;  // the carry out of that word when none comes in
  int32_t carry;  // the carry out of the segment's first word, from the guess
};

template <bool kAdd>
int32_t carried_words_shared(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                             const int16_t* y, int16_t* out, int32_t carry) {
  const int32_t segments = apn_word_segments(engine, count);
  if (segments <= 1 || overlaps_otherwise(count, x, out, 0, 1) ||
      overlaps_otherwise(count, y, out, 0, 1)) {
    return kAdd ? apn_sum_words(engine, count, radix, x, y, out, carry)
                : apn_difference_words(engine, count, radix, x, y, out, carry);
  }
  CarriedSegment seg[kSplitMaxParts];
  for (int32_t s = 0; s < segments; ++s) {
    const int32_t e = split_start(count, segments, s + 1) - 1;
    seg[s].last = kAdd ? x[e] + y[e] : x[e] - y[e];
    seg[s].guess = kAdd ? seg[s].last >= radix : seg[s].last < 0;
  }
  const Engine one = on_this_thread(engine);
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t b = split_start(count, segments, s);
    const int32_t words = split_start(count, segments, s + 1) - 1 - b;
    seg[s].carry =
        kAdd ? apn_sum_words(one, words, radix, x + b, y + b, out + b, seg[s].guess)
             : apn_difference_words(one, words, radix, x + b, y + b, out + b, seg[s].guess);
  });
  for (int32_t s = segments - 1; s >= 0; --s) {
    const int32_t b = split_start(count, segments, s);
    const int32_t e = split_start(count, segments, s + 1) - 1;
    const int32_t t = kAdd ? seg[s].last + carry : seg[s].last - carry;
    const int32_t c = kAdd ? t >= radix : t < 0;
    out[e] = static_cast<int16_t>(kAdd ? (c != 0 ? t - radix : t) : (c != 0 ? t + radix : t));
    carry = seg[s].carry;
    // A carry in can only raise the carry out of the last word, and only from the
    // guess 0. Had the guess 0 given words [b, e) all radix - 1 (all 0) and a carry out,
    // the segment's sum would exceed what two such segments hold, so the carry out of
    // the fix-up and the one from the guess never both occur and the OR is their sum.
    if (c != seg[s].guess) {
      carry |= kAdd ? carry_one(e - b, radix, out + b) : borrow_one(e - b, radix, out + b);
    }
  }
  return carry;
}

}  // namespace

int32_t apn_word_segments(const Engine& engine, int32_t count) {
  return split_parts(engine, count, kApnSplit);
}

int32_t apn_sum_words_shared(const Engine& engine, int32_t count, int32_t radix, const int16_t* x,
                             const int16_t* y, int16_t* out, int32_t carry) {
  AGMPI_CHECK(apn_radix_supported(radix));
  return carried_words_shared<true>(engine, count, radix, x, y, out, carry);
}

int32_t apn_difference_words_shared(const Engine& engine, int32_t count, int32_t radix,
                                    const int16_t* x, const int16_t* y, int16_t* out,
                                    int32_t carry) {
  AGMPI_CHECK(apn_radix_supported(radix));
  return carried_words_shared<false>(engine, count, radix, x, y, out, carry);
}

namespace {

// The dividend's words w[0 .. count - 1] (0 from available on) as an integer modulo m,
// and radix^count modulo m; m < 2^31, so no product here reaches 2^62.
uint64_t words_modulo(const int16_t* w, int32_t available, int32_t count, uint64_t radix,
                      uint64_t m) {
  uint64_t r = 0;
  for (int32_t j = 0; j < count; ++j) {
    r = (r * radix + (j < available ? static_cast<uint64_t>(w[j]) : 0)) % m;
  }
  return r;
}
uint64_t power_modulo(uint64_t radix, int32_t count, uint64_t m) {
  uint64_t p = 1 % m, b = radix % m;
  for (int32_t e = count; e > 0; e >>= 1) {
    if (e & 1) p = p * b % m;
    b = b * b % m;
  }
  return p;
}

// Dividend words that a quotient word runs ahead by, at most, for the shared division:
// the words a segment's last quotient words take from the next segment's first ones.
constexpr int32_t kMaxDivisionLead = 16;

}  // namespace

// The quotient's segments need the remainder before their first word, the dividend's
// words before it as an integer modulo m: each segment takes its own words modulo m
// (a task each), and the calling thread chains them, r' = r radix^len + own, in integers;
// then every segment divides its words from its true remainder, a task each, and the
// words and remainders are exactly those of one thread. Quotient word k takes dividend
// word s + k, so in place a segment's last s quotient words need dividend words that
// the next segment's first quotient words overwrite: those are read beforehand.
void apn_div_small_words_shared(const Engine& engine, int32_t n, int32_t a_exponent,
                                const int16_t* a_words, int32_t& r_exponent, int16_t* r_words,
                                double radix, double m) {
  const int32_t segments = apn_word_segments(engine, n - 1);
  if (segments <= 1 || overlaps_otherwise(n, a_words, r_words, 0, 0)) {
    return apn_div_small_words(n, a_exponent, a_words, r_exponent, r_words, radix, m);
  }
  const DivHead head = apn_div_small_head(n, a_exponent, a_words, r_exponent, r_words, radix, m);
  const int32_t s = head.s;
  if (s > kMaxDivisionLead) {
    apn_div_small_body(a_words + s + 1, n - s - 1, r_words + 1, n - 1, head.rho, radix, m);
    return;
  }
  // Segment g makes quotient words b(g) .. b(g + 1) - 1 from dividend words s + b(g) on.
  const auto b = [&](int32_t g) { return 1 + split_start(n - 1, segments, g); };
  const auto R = static_cast<uint64_t>(radix), M = static_cast<uint64_t>(m);
  uint64_t own[kSplitMaxParts], scale[kSplitMaxParts];
  engine_for(engine, segments, [&](int32_t g) {
    const int32_t count = b(g + 1) - b(g);
    own[g] = words_modulo(a_words + s + b(g), n - s - b(g), count, R, M);
    scale[g] = power_modulo(R, count, M);
  });
  double before[kSplitMaxParts];
  auto rho = static_cast<uint64_t>(head.rho);
  for (int32_t g = 0; g < segments; ++g) {
    before[g] = static_cast<double>(rho);
    rho = (rho * scale[g] + own[g]) % M;
  }
  // The dividend words s + b(g) - s .. of every segment but the first, read before any
  // quotient word is written over them.
  int16_t lead[kSplitMaxParts][kMaxDivisionLead];
  for (int32_t g = 1; g < segments; ++g) {
    for (int32_t j = 0; j < s; ++j) lead[g][j] = b(g) + j < n ? a_words[b(g) + j] : 0;
  }
  engine_for(engine, segments, [&](int32_t g) {
    const int32_t first = b(g), count = b(g + 1) - first;
    if (g == segments - 1) {
      apn_div_small_body(a_words + s + first, n - s - first, r_words + first, count, before[g],
                         radix, m);
      return;
    }
    // The words of this segment's own dividend range, then s from the next one's.
    const double mid = apn_div_small_body(a_words + s + first, count - s, r_words + first,
                                          count - s, before[g], radix, m);
    const int32_t next = b(g + 1);
    apn_div_small_body(lead[g + 1], std::min(s, n - next), r_words + next - s, s, mid, radix, m);
  });
}

namespace {

// The first index in [0, n) where hit(first, count) finds one, n if none: the head on the
// calling thread, the rest in segments, each reporting its own earliest.
template <class Find>
int32_t find_first_shared(const Engine& engine, int32_t n, Find&& find) {
  const int32_t head = n < kSplitWords ? n : kSplitWords;
  const int32_t in_head = find(on_this_thread(engine), 0, head);
  if (in_head < head || head == n) return in_head;
  const int32_t rest = n - head;
  const int32_t segments = apn_word_segments(engine, rest);
  int32_t found[kSplitMaxParts];
  const Engine one = on_this_thread(engine);
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t first = head + split_start(rest, segments, s);
    const int32_t count = head + split_start(rest, segments, s + 1) - first;
    found[s] = first + find(one, first, count);
  });
  for (int32_t s = 0; s < segments; ++s) {
    const int32_t end = head + split_start(rest, segments, s + 1);
    if (found[s] < end) return found[s];
  }
  return n;
}

}  // namespace

int32_t apn_leading_zero_words_shared(const Engine& engine, int32_t n, const int16_t* z) {
  return find_first_shared(engine, n, [&](const Engine& e, int32_t first, int32_t count) {
    return apn_leading_zero_words(e, count, z + first);
  });
}

int32_t apn_first_difference_shared(const Engine& engine, int32_t n, const int16_t* x,
                                    const int16_t* y) {
  return find_first_shared(engine, n, [&](const Engine& e, int32_t first, int32_t count) {
    return apn_first_difference(e, count, x + first, y + first);
  });
}

void apn_move_words_to_front(const Engine& engine, int32_t n, int32_t k, int16_t* z) {
  AGMPI_CHECK(k > 0 && k < n);
  const int32_t moved = n - k;
  const int32_t segments = apn_word_segments(engine, k);
  if (k < kSplitWords || segments <= 1) {
    // Toward the front: z[i + k] is read before z[i] is overwritten.
    std::memmove(z, z + k, sizeof(int16_t) * static_cast<size_t>(moved));
    std::memset(z + moved, 0, sizeof(int16_t) * static_cast<size_t>(k));
    return;
  }
  for (int32_t p = 0; p < moved; p += k) {
    const int32_t stripe = moved - p < k ? moved - p : k;
    engine_for(engine, segments, [&](int32_t s) {
      const int32_t first = p + split_start(stripe, segments, s);
      const int32_t count = p + split_start(stripe, segments, s + 1) - first;
      std::memcpy(z + first, z + first + k, sizeof(int16_t) * static_cast<size_t>(count));
    });
  }
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t first = moved + split_start(k, segments, s);
    const int32_t count = moved + split_start(k, segments, s + 1) - first;
    std::memset(z + first, 0, sizeof(int16_t) * static_cast<size_t>(count));
  });
}

int16_t apn_halve_words_shared(const Engine& engine, int32_t count, int32_t radix, int16_t before,
                               const int16_t* w, int16_t* r) {
  AGMPI_CHECK(apn_radix_supported(radix));
  const int32_t segments = apn_word_segments(engine, count);
  if (segments <= 1 || overlaps_otherwise(count, w, r, 0, -1)) {
    return apn_halve_words(engine, count, radix, before, w, r);
  }
  // Each segment's first word and its half, both taken before any task writes: the
  // result one word before w puts the half of a segment's first word over the last
  // word of the segment before it.
  int16_t first[kSplitMaxParts];
  int16_t head[kSplitMaxParts];
  const int16_t half = static_cast<int16_t>(radix / 2);
  for (int32_t s = 0; s < segments; ++s) {
    const int32_t b = split_start(count, segments, s);
    const int16_t previous = s == 0 ? before : w[b - 1];
    first[s] = w[b];
    head[s] = static_cast<int16_t>((first[s] >> 1) + (previous & 1) * half);
  }
  const int16_t last = w[count - 1];
  const Engine one = on_this_thread(engine);
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t b = split_start(count, segments, s) + 1;
    const int32_t words = split_start(count, segments, s + 1) - b;
    apn_halve_words(one, words, radix, first[s], w + b, r + b);
  });
  for (int32_t s = 0; s < segments; ++s) r[split_start(count, segments, s)] = head[s];
  return last;
}

double apn_product_words_shared(const Engine& engine, int32_t n, const int16_t* a, int16_t* r,
                                double radix, double m) {
  AGMPI_CHECK(apn_radix_supported(static_cast<long long>(radix)));
  AGMPI_CHECK(m >= 0.0 && m <= 2147483648.0);  // |INT32_MIN| included
  const int32_t segments = apn_word_segments(engine, n);
  if (segments <= 1 || overlaps_otherwise(n, a, r, 0, 0)) {
    return product_words_one_thread(engine, n, a, r, radix, m);
  }
  double carry_out[kSplitMaxParts];
  const Engine one = on_this_thread(engine);
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t b = split_start(n, segments, s);
    const int32_t words = split_start(n, segments, s + 1) - b;
    carry_out[s] = product_words_one_thread(one, words, a + b, r + b, radix, m);
  });
  // A segment of L words times m plus a carry below m stays below m radix^L, so the
  // carry out of every segment stays below m as on one thread.
  const auto base = static_cast<int64_t>(radix);
  int64_t carry = 0;
  for (int32_t s = segments - 1; s >= 0; --s) {
    const int32_t b = split_start(n, segments, s);
    const int32_t words = split_start(n, segments, s + 1) - b;
    carry = static_cast<int64_t>(carry_out[s]) + carry_value(words, base, r + b, carry);
  }
  return static_cast<double>(carry);
}

}  // namespace agmpi
