// The entry of the FFT engine: the choice of build, by the engine's isa alone, the
// permutation between block order and natural order, and the sharing of a transform
// among the engine's workers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "run/check.h"
#include "run/pool.h"
#include "run/split.h"

namespace agmpi {

const FftOps& fft_ops(Isa isa) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return fft_ops_avx2();
#endif
  static_cast<void>(isa);
  return fft_ops_portable();
}

const FftInnerOps& fft_inner_ops(Isa isa) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return fft_inner_ops_avx2();
#endif
  static_cast<void>(isa);
  return fft_inner_ops_portable();
}

namespace {

// Block order is an m x P matrix of complex values stored by rows (row s, column k2),
// natural order its transpose, P x m. The value at p = s P + k2 belongs at
// f(p) = k2 m + s; f is p m modulo N - 1 (0 and N - 1 stay), so its cycles are the orbits
// of multiplication by m and the inverse permutation runs them backwards. Each cycle is
// moved once, from its smallest index: an index starts a cycle when the walk from it
// meets no smaller index before it returns. The walks cost about N log N steps of a few
// integer operations, and no memory beyond the data.
struct Transposition {
  int64_t P, m;
  int32_t shift;  // log2 P
  int64_t next(int64_t p) const { return (p & (P - 1)) * m + (p >> shift); }
  bool starts_cycle(int64_t i) const {
    for (int64_t j = next(i); j != i; j = next(j))
      if (j < i) return false;
    return true;
  }
};

void load_value(const double* data, int64_t p, double v[2]) {
  std::memcpy(v, data + 2 * p, 2 * sizeof(double));
}
void store_value(double* data, int64_t p, const double v[2]) {
  std::memcpy(data + 2 * p, v, 2 * sizeof(double));
}

// Block order to natural order (ToNatural) or back, in place: the cycles that start at
// the indices [first, last) of [1, N - 1). Cycles are disjoint, so the ranges of a cut of
// [1, N - 1) may run at the same time.
template <bool ToNatural>
void permute_blocks(int32_t n, double* data, int64_t first, int64_t last) {
  const int64_t N = n / 2, m = check_odd_part(n);
  int32_t shift = 0;
  while ((int64_t{1} << shift) < N / m) ++shift;
  const Transposition t{N / m, m, shift};
  for (int64_t i = first; i < last; ++i) {
    if (!t.starts_cycle(i)) continue;
    double held[2], moved[2];
    load_value(data, i, held);
    int64_t j = i;
    if constexpr (ToNatural) {
      // The value held moves from j to next(j), displacing the one there.
      do {
        j = t.next(j);
        load_value(data, j, moved);
        store_value(data, j, held);
        held[0] = moved[0];
        held[1] = moved[1];
      } while (j != i);
    } else {
      // Each position j takes the value from next(j).
      for (int64_t k = t.next(j); k != i; j = k, k = t.next(k)) {
        load_value(data, k, moved);
        store_value(data, j, moved);
      }
      store_value(data, j, held);
    }
  }
}

// ---- Sharing a transform among workers ----
//
// Every pass over the data is cut into tasks that compute their outputs exactly as the
// single thread does, so the results are the same bit for bit at any worker count:
// - the stages of the blocks above kLeaf doubles, level by level, cut into runs of the
//   twiddle recurrence (stage_*_part), which every run reseeds from the library;
// - below, the blocks of kLeaf doubles or less (down to kSmallestLeaf while that gives a
//   pass too few tasks), each one task that finishes it as the single thread would;
// - the bit reversal, in disjoint sets of exchanges (bitrev_*_part);
// - for m > 1, the radix-m stage cut at multiples of 64, and the permutation to natural
//   order in two steps of independent parts (split_permute_blocks).
// A block of kLeaf doubles (512 KiB) and its quarters stay in one core's second-level
// cache of 512 KiB a core while its task runs; smaller and larger leaves are no faster
// there. Transforms of kSerial doubles or less run on the calling thread alone: a shared
// transform of 2^15 doubles, even with leaves shorter than kSmallestLeaf, takes longer
// than the calling thread alone, since each of its five passes (three levels, the leaves,
// the bit reversal) moves the data from core to core and is not much longer than its
// hand-off, while from 2^16 doubles on the shared transform gains, more with leaves of
// kSmallestLeaf doubles than of larger ones. kLeaf and kGroup stand in fft/fft_internal.h.
// The shortest blocks that a level is split into to give a pass more tasks.
constexpr int32_t kSmallestLeaf = 1 << 12;
constexpr int32_t kSerial = 1 << 15;
// The FFT's terms for the one policy (run/split.h): transforms of more than kSerial
// doubles are shared. Its passes keep nothing per task, so the tasks are not bounded.
constexpr SplitRule kFftSplit{.shared_from = kSerial + 1,
                              .most_parts = std::numeric_limits<int32_t>::max()};

struct Split {
  const Engine& engine;
  const FftOps& ops;
  // The tasks a pass wants, and the tasks of a pass of pieces independent pieces.
  int32_t wanted() const { return split_wanted(engine, kFftSplit); }
  int32_t tasks(int64_t pieces) const { return split_tasks(engine, pieces, kFftSplit); }
};

// Whether block b of a level holds an odd transform: its path from the top block, base-4
// digits most significant first, starting from a DFT block, whose quarter 1 is odd, and
// an odd block, whose quarters 1 and 3 are.
bool odd_at(int64_t b, int32_t level) {
  bool odd = false;
  for (int32_t d = level - 1; d >= 0; --d) {
    const int64_t digit = (b >> (2 * d)) & 3;
    odd = digit == 1 || (odd && digit == 3);
  }
  return odd;
}

// The stages of level level on the blocks [b0, b0 + count) of block doubles each (the
// blocks of all rows numbered in turn), cut into runs of the recurrence; zero_from >= 0
// (level 0 of a forward transform only): the input's zeros from there on, not read.
template <bool Minus>
void stage_pass(const Split& s, int32_t level, int32_t block, int64_t b0, int64_t count,
                double* data, int32_t zero_from) {
  AGMPI_CHECK(!Minus || zero_from < 0);
  const FftOps& ops = s.ops;
  const int32_t half = block / 16, runs = half / 64;
  const int64_t total = count * runs;
  const int32_t tasks = s.tasks(total);
  engine_for(s.engine, tasks, [&](int32_t t) {
    for (int64_t g = split_start(total, tasks, t), end = split_start(total, tasks, t + 1);
         g < end;) {
      const int64_t b = b0 + g / runs;
      const int32_t r0 = static_cast<int32_t>(g % runs);
      const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(runs, r0 + (end - g)));
      const int32_t first = 64 * r0, last = r1 == runs ? half : 64 * r1;
      double* x = data + b * block;
      if (!Minus && level == 0 && zero_from >= 0) {
        ops.stage_dft_zero_tail_part(block, first, last, zero_from, x);
      } else if (level == 0) {
        (Minus ? ops.stage_dft_conj_part : ops.stage_dft_part)(block, first, last, x);
      } else {
        const int64_t within = b & ((int64_t{1} << (2 * level)) - 1);
        (odd_at(within, level) ? ops.stage_odd_part : ops.stage_dft_part)(block, first, last, x);
      }
      g += r1 - r0;
    }
  });
}

// Blocks [b0, b0 + count) at level level, finished: level by level down to blocks of
// kLeaf doubles or less (further, down to kSmallestLeaf, while a pass has too few tasks),
// which are then tasks of their own.
template <bool Minus>
void finish_blocks(const Split& s, int32_t level, int32_t block, int64_t b0, int64_t count,
                   double* data, int32_t zero_from) {
  while (block > kLeaf || (count < s.wanted() && block / 4 >= kSmallestLeaf)) {
    stage_pass<Minus>(s, level, block, b0, count, data, zero_from);
    ++level;
    block /= 4;
    b0 *= 4;
    count *= 4;
  }
  const int64_t within_mask = (int64_t{1} << (2 * level)) - 1;
  engine_for(s.engine, static_cast<int32_t>(count), [&](int32_t i) {
    const int64_t b = b0 + i;
    (odd_at(b & within_mask, level) ? s.ops.odd_block : s.ops.dft_block)(block, data + b * block);
  });
}

// The power-of-two transforms (plus, or minus for Minus) of rows contiguous rows of size
// doubles each. Above twice kGroup doubles, the levels whose blocks are larger than kGroup
// pass over all the data; below, the blocks are finished a group at a time, each group
// no larger than kGroup, so that its levels work from the last-level cache rather than
// from memory; grouping the shorter transforms as well only slows them, since their
// blocks already fit the cache.
template <bool Minus>
void split_rows(const Split& s, int32_t rows, int32_t size, double* data, int32_t zero_from = -1) {
  const FftOps& ops = s.ops;
  // Rows of kLeaf doubles or less are tasks of their own when they are enough of them, or
  // too short for a stage of their own to be cut.
  const bool whole_rows = size <= kLeaf && (rows >= s.wanted() || size / 4 < kSmallestLeaf);
  // Zeros come with one row (m = 1) of more than kSerial doubles and at least two workers
  // (split_forward, shared), which is never whole: one row is fewer tasks than a pass
  // wants, and a row that long is long enough for its stages to be cut.
  static_assert(kSerial / 4 >= kSmallestLeaf);
  AGMPI_CHECK(!whole_rows || zero_from < 0);
  if (whole_rows) {
    engine_for(s.engine, rows, [&](int32_t r) {
      (Minus ? ops.minus : ops.plus)(size, data + static_cast<int64_t>(r) * size);
    });
    return;
  }
  int32_t level = 0, block = size;
  int64_t blocks = rows, groups = 1;
  const int64_t total = int64_t{rows} * size;
  if (total > 2 * kGroup) {
    // Data that the cache holds nearly whole passes faster level by level than in
    // groups, whose passes have fewer tasks to share out.
    for (; block > kGroup; ++level, block /= 4, blocks *= 4) {
      stage_pass<Minus>(s, level, block, 0, blocks, data, zero_from);
    }
    groups = (total + kGroup - 1) / kGroup;  // of about equal size, none above kGroup
  }
  for (int64_t g = 0; g < groups; ++g) {
    const int64_t b0 = split_start(blocks, groups, g), b1 = split_start(blocks, groups, g + 1);
    finish_blocks<Minus>(s, level, block, b0, b1 - b0, data, zero_from);
  }
  // Parts of each row's reversal, as many over all rows as a pass should have.
  const int32_t parts = std::max<int32_t>(1, s.wanted() / rows);
  engine_for(s.engine, rows * parts, [&](int32_t t) {
    double* x = data + static_cast<int64_t>(t / parts) * size;
    (Minus ? ops.bitrev_conj_part : ops.bitrev_part)(size, t % parts, parts, x);
  });
}

// The radix-m stage on [0, P) of each row, cut at multiples of 64.
// With zero_from >= 0 (forward only) the complex values from zero_from on are zero and
// are not read.
template <bool Minus>
void split_radix(const Split& s, int32_t n, int32_t P, double* data, int32_t zero_from = -1) {
  AGMPI_CHECK(!Minus || zero_from < 0);
  const int32_t units = (P + 63) / 64, tasks = s.tasks(units);
  engine_for(s.engine, tasks, [&](int32_t t) {
    const int32_t first = 64 * split_start(units, tasks, t);
    const int32_t last = std::min(P, 64 * split_start(units, tasks, t + 1));
    if (!Minus && zero_from >= 0) {
      s.ops.radix_plus_zero_tail(n, first, last, zero_from, data);
    } else {
      (Minus ? s.ops.radix_minus : s.ops.radix_plus)(n, first, last, data);
    }
  });
}

// The shared permutation between block order and natural order. The cycles of the whole
// transposition are few and long (at 3 2^20 values, about nine of up to 362967 values
// each), so they cannot be shared out evenly, and each is a walk of cache misses; instead the m x P
// transposition is taken in two steps. With P = G B and k2 = h B + l (h < G, l < B), value (s, k2)
// belongs at k2 m + s = h (m B) + (l m + s): position l m + s of group h, the m B values from h m B
// on. So: the blocks of B values, (s, h) at s G + h, go to h m + s, which is the transposition of
// an m x G matrix of blocks; then each group, an m x B matrix in block order, is transposed on its
// own. The groups are the tasks of the second step, each small enough for a core's cache; the first
// step is shared by the offsets within the blocks, each task moving its own chunks of every block
// along the cycles of blocks. Back to block order runs the inverse steps in reverse order.
constexpr int64_t kChunk = 4;  // values moved at once: one cache line

template <bool ToNatural>
void permute_block_chunks(const Transposition& t, int64_t blocks, int64_t B, int64_t first,
                          int64_t last, double* data) {
  const auto at = [&](int64_t q, int64_t o) { return data + 2 * (q * B + o); };
  for (int64_t i = 1; i < blocks - 1; ++i) {
    if (!t.starts_cycle(i)) continue;
    for (int64_t o = first; o < last; o += kChunk) {
      const size_t bytes = 2 * sizeof(double) * static_cast<size_t>(std::min(kChunk, last - o));
      double held[2 * kChunk], moved[2 * kChunk];
      std::memcpy(held, at(i, o), bytes);
      int64_t j = i;
      if constexpr (ToNatural) {
        do {
          j = t.next(j);
          std::memcpy(moved, at(j, o), bytes);
          std::memcpy(at(j, o), held, bytes);
          std::memcpy(held, moved, bytes);
        } while (j != i);
      } else {
        for (int64_t k = t.next(j); k != i; j = k, k = t.next(k))
          std::memcpy(at(j, o), at(k, o), bytes);
        std::memcpy(at(j, o), held, bytes);
      }
    }
  }
}

template <bool ToNatural>
void split_permute_blocks(const Split& s, int32_t n, double* data) {
  const int64_t N = n / 2, m = check_odd_part(n), P = N / m;
  // Groups of at most kLeaf doubles, and at least as many as a pass has tasks.
  int32_t shift = 0;
  while ((int64_t{1} << shift) < P &&
         (2 * m * (P >> shift) > kLeaf || (int64_t{1} << shift) < s.wanted()))
    ++shift;
  const int64_t G = int64_t{1} << shift, B = P / G;
  const auto groups = [&] {
    engine_for(s.engine, static_cast<int32_t>(G), [&](int32_t h) {
      const int64_t size = 2 * m * B;
      permute_blocks<ToNatural>(static_cast<int32_t>(size), data + h * size, 1, m * B - 1);
    });
  };
  const auto blocks = [&] {
    const Transposition t{G, m, shift};
    const int64_t chunks = (B + kChunk - 1) / kChunk;
    const int32_t tasks = s.tasks(chunks);
    engine_for(s.engine, tasks, [&](int32_t task) {
      const int64_t first = kChunk * split_start(chunks, tasks, task);
      const int64_t last = std::min(B, kChunk * split_start(chunks, tasks, task + 1));
      permute_block_chunks<ToNatural>(t, m * G, B, first, last, data);
    });
  };
  if constexpr (ToNatural) {
    blocks();
    groups();
  } else {
    groups();
    blocks();
  }
}

// zero_from >= 0: the complex values from there on are zero and are not read; the first
// stage (the radix-m stage, or at m = 1 the top stage of the one row) takes them so.
void split_forward(const Split& s, int32_t n, double* data, int32_t zero_from = -1) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n)), row = n / m;
  if (m > 1) {
    split_radix<false>(s, n, row / 2, data, zero_from);
    split_rows<false>(s, m, row, data);
  } else {
    split_rows<false>(s, m, row, data, zero_from);
  }
}
void split_backward(const Split& s, int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n)), row = n / m;
  split_rows<true>(s, m, row, data);
  if (m > 1) split_radix<true>(s, n, row / 2, data);
}

// The sharing when there are workers to share with and the length is worth it.
bool shared(const Engine& engine, int32_t n) {
  return split_shared(engine, n, kFftSplit);
}

}  // namespace

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data) {
  AGMPI_CHECK(fft_length_supported(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    const Split s{engine, ops};
    if (sign < 0) {
      if (!check_power_of_two(n)) split_permute_blocks<false>(s, n, data);
      split_backward(s, n, data);
    } else {
      split_forward(s, n, data);
      if (!check_power_of_two(n)) split_permute_blocks<true>(s, n, data);
    }
  } else if (check_power_of_two(n)) {
    (sign < 0 ? ops.minus : ops.plus)(n, data);
  } else if (sign < 0) {
    permute_blocks<false>(n, data, 1, n / 2 - 1);
    ops.blocked_minus(n, data);
  } else {
    ops.blocked_plus(n, data);
    permute_blocks<true>(n, data, 1, n / 2 - 1);
  }
}

void fft_forward_blocked(const Engine& engine, int32_t n, double* data) {
  AGMPI_CHECK(fft_length_supported(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    split_forward(Split{engine, ops}, n, data);
  } else {
    (check_power_of_two(n) ? ops.plus : ops.blocked_plus)(n, data);
  }
}

void fft_forward_blocked_zero_tail(const Engine& engine, int32_t n, int32_t zero_from,
                                   double* data) {
  AGMPI_CHECK(fft_length_supported(n) && zero_from >= 0);
  if (2 * static_cast<int64_t>(zero_from) >= n) return fft_forward_blocked(engine, n, data);
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    split_forward(Split{engine, ops}, n, data, zero_from);
  } else {
    ops.blocked_plus_zero_tail(n, zero_from, data);
  }
}

void fft_backward_blocked(const Engine& engine, int32_t n, double* data) {
  AGMPI_CHECK(fft_length_supported(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    split_backward(Split{engine, ops}, n, data);
  } else {
    (check_power_of_two(n) ? ops.minus : ops.blocked_minus)(n, data);
  }
}

}  // namespace agmpi
