// The entry of the FFT engine: the choice of build, by the engine's isa alone, the
// permutation between block order and natural order, and the sharing of a transform
// among the engine's workers.
#include <algorithm>
#include <cstring>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "simd/check.h"
#include "simd/pool.h"

namespace agmpi {

const FftOps& fft_ops(Isa isa) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return fft_ops_avx2();
#endif
  static_cast<void>(isa);
  return fft_ops_portable();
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

// The power-of-two lengths go straight to the engine's own transforms; a bit test, as
// cheap as the old entry's, where the odd part would take a loop at every call.
bool power_of_two(int32_t n) {
  return (n & (n - 1)) == 0;
}

// ---- Sharing a transform among workers ----
//
// Every pass over the data is cut into tasks that compute their outputs exactly as the
// single thread does, so the results are the same bit for bit at any worker count:
// - the stages of the blocks above kLeaf doubles, level by level, cut into runs of the
//   twiddle recurrence (stage_*_part), which every run reseeds from the library;
// - below, the blocks of kLeaf doubles or less (at least kLeaf / 4 when that gives too
//   few tasks), each one task that finishes it as the single thread would;
// - the bit reversal, in disjoint sets of exchanges (bitrev_*_part);
// - for m > 1, the radix-m stage cut at multiples of 64 and the permutation to natural
//   order cut into disjoint cycles.
// A block of kLeaf doubles (256 KiB) and its quarters stay in one core's second-level
// cache while its task runs. Transforms of kSerial doubles or less run on the calling
// thread alone: a pass of tasks costs a few microseconds of waking and waiting, about
// the time of a whole transform of that size.
constexpr int32_t kLeaf = 1 << 15;
constexpr int32_t kSerial = 1 << 15;
// Tasks per worker in a pass, so that uneven progress of the workers evens out.
constexpr int32_t kTasksPerWorker = 4;

struct Split {
  const Engine& engine;
  const FftOps& ops;
  int32_t workers;
  int32_t tasks(int64_t pieces) const {
    return static_cast<int32_t>(std::min<int64_t>(pieces, kTasksPerWorker * workers));
  }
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

// The power-of-two transforms (plus, or minus for Minus) of rows contiguous rows of size
// doubles each.
template <bool Minus>
void split_rows(const Split& s, int32_t rows, int32_t size, double* data) {
  const FftOps& ops = s.ops;
  if (size <= kLeaf) {
    engine_for(s.engine, rows, [&](int32_t r) {
      (Minus ? ops.minus : ops.plus)(size, data + static_cast<int64_t>(r) * size);
    });
    return;
  }
  // Level by level down to blocks of kLeaf or less, or further while the blocks are
  // fewer than the tasks a pass should have.
  int32_t level = 0, block = size;
  int64_t blocks = rows;
  while (block > kLeaf || (blocks < kTasksPerWorker * s.workers && block / 4 >= kLeaf / 4)) {
    const int32_t half = block / 16, runs = half / 64;
    const int64_t total = blocks * runs;
    const int32_t tasks = s.tasks(total);
    engine_for(s.engine, tasks, [&](int32_t t) {
      for (int64_t g = total * t / tasks, end = total * (t + 1) / tasks; g < end;) {
        const int64_t b = g / runs;
        const int32_t r0 = static_cast<int32_t>(g % runs);
        const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(runs, r0 + (end - g)));
        const int32_t first = 64 * r0, last = r1 == runs ? half : 64 * r1;
        double* x = data + b * block;
        if (level == 0) {
          (Minus ? ops.stage_dft_conj_part : ops.stage_dft_part)(block, first, last, x);
        } else {
          const int64_t within = b & ((int64_t{1} << (2 * level)) - 1);
          (odd_at(within, level) ? ops.stage_odd_part : ops.stage_dft_part)(block, first, last, x);
        }
        g += r1 - r0;
      }
    });
    ++level;
    block /= 4;
    blocks *= 4;
  }
  const int64_t within_mask = (int64_t{1} << (2 * level)) - 1;
  engine_for(s.engine, static_cast<int32_t>(blocks), [&](int32_t b) {
    (odd_at(b & within_mask, level) ? ops.odd_block : ops.dft_block)(
        block, data + static_cast<int64_t>(b) * block);
  });
  // Parts of each row's reversal, as many over all rows as a pass should have.
  const int32_t parts = std::max<int32_t>(1, s.tasks(int64_t{1} << 30) / rows);
  engine_for(s.engine, rows * parts, [&](int32_t t) {
    double* x = data + static_cast<int64_t>(t / parts) * size;
    (Minus ? ops.bitrev_conj_part : ops.bitrev_part)(size, t % parts, parts, x);
  });
}

// The radix-m stage on [0, P) of each row, cut at multiples of 64.
template <bool Minus>
void split_radix(const Split& s, int32_t n, int32_t P, double* data) {
  const int32_t units = (P + 63) / 64, tasks = s.tasks(units);
  engine_for(s.engine, tasks, [&](int32_t t) {
    const int32_t first = 64 * static_cast<int32_t>(static_cast<int64_t>(units) * t / tasks);
    const int32_t last =
        std::min(P, 64 * static_cast<int32_t>(static_cast<int64_t>(units) * (t + 1) / tasks));
    (Minus ? s.ops.radix_minus : s.ops.radix_plus)(n, first, last, data);
  });
}

template <bool ToNatural>
void split_permute_blocks(const Split& s, int32_t n, double* data) {
  // Many more parts than for the other passes: the cost of a start index is the length of
  // its walk, which varies.
  const int64_t N = n / 2;
  const int32_t tasks = static_cast<int32_t>(std::min<int64_t>(N / 64, 16 * s.workers));
  engine_for(s.engine, tasks, [&](int32_t t) {
    permute_blocks<ToNatural>(n, data, 1 + (N - 2) * t / tasks, 1 + (N - 2) * (t + 1) / tasks);
  });
}

void split_forward(const Split& s, int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n)), row = n / m;
  if (m > 1) split_radix<false>(s, n, row / 2, data);
  split_rows<false>(s, m, row, data);
}
void split_backward(const Split& s, int32_t n, double* data) {
  const int32_t m = static_cast<int32_t>(check_odd_part(n)), row = n / m;
  split_rows<true>(s, m, row, data);
  if (m > 1) split_radix<true>(s, n, row / 2, data);
}

// The sharing when there are workers to share with and the length is worth it.
bool shared(const Engine& engine, int32_t n) {
  return n > kSerial && pool_workers(engine.pool) > 1;
}

}  // namespace

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data) {
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    const Split s{engine, ops, pool_workers(engine.pool)};
    if (sign < 0) {
      if (!power_of_two(n)) split_permute_blocks<false>(s, n, data);
      split_backward(s, n, data);
    } else {
      split_forward(s, n, data);
      if (!power_of_two(n)) split_permute_blocks<true>(s, n, data);
    }
  } else if (power_of_two(n)) {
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
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    split_forward(Split{engine, ops, pool_workers(engine.pool)}, n, data);
  } else {
    (power_of_two(n) ? ops.plus : ops.blocked_plus)(n, data);
  }
}

void fft_backward_blocked(const Engine& engine, int32_t n, double* data) {
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (shared(engine, n)) {
    split_backward(Split{engine, ops, pool_workers(engine.pool)}, n, data);
  } else {
    (power_of_two(n) ? ops.minus : ops.blocked_minus)(n, data);
  }
}

}  // namespace agmpi
