// The bit-reversal permutation of the FFT body, whole or in the parts that workers share,
// and its conjugating form.
//
// Part of the FFT body (fft/fft_body.h), included after the target header like the body.
#pragma once

#if !defined(AGMPI_SIMD_AVX2)
#error "include simd/target_avx2_begin.h or simd/target_portable_begin.h first"
#endif

namespace agmpi::fft_body {
namespace {

using simd::V4;

// ---- Bit reversal by blocks ----
//
// With N = 2^m values, an index splits into high, middle and low parts of L, K and L bits
// (K = 1 or 2): k = h 2^(L+K) + g 2^L + l, whose reversal is
// rev(l) 2^(L+K) + rev(g) 2^L + rev(h). Reversed counters walk rev(A) and rev(t) in the
// top L bits, so no index is reversed bit by bit. The walk over the low part A of the
// reversed index and t < A is taken in blocks: rows rev(A0 + a) at columns t0 + c
// exchange with rows rev(t0 + c) at columns A0 + a, for a, c < 4, a 4 x 4 transpose
// between two blocks in which every row segment is one cache line (two when the data is
// only 8-byte aligned). The 4 x 4 blocks are grouped into outer blocks of 8 x 8 or
// 16 x 16, so that each page that a row lies in is visited for 128 or 256 bytes instead
// of 64: at large lengths the walk is bound by address translation. Blocks on the
// diagonal t0 = A0 are transposed in place (or, for middle parts 01 and 10, exchanged
// with each other). A 4 x 4 block needs L >= 2, that is N >= 32 values (n >= 64).
//
// All the rows of a block lie a multiple of 4 KiB apart, so their lines compete for the
// same few sets of the first-level cache; with 8-byte aligned data the line that two
// neighbouring blocks share only survives from one to the next when few rows compete.

inline int32_t advance_reversed(int32_t counter, int32_t bit) {
  counter ^= bit;
  while ((counter & bit) == 0) {
    bit >>= 1;
    counter ^= bit;
  }
  return counter;
}

// A 4 x 4 block of values: rows at p, p + r1, p + r2, p + r3 (offsets in doubles), each
// row two vectors (values 0, 1 and values 2, 3).
struct Rows {
  std::ptrdiff_t r1, r2, r3;
};
struct Half {
  V4 v0, v1, v2, v3;  // one vector of each of the four rows
};

template <bool Conj>
[[gnu::always_inline]] inline V4 load_row(const double* p) {
  const V4 v = simd::load4(p);
  return Conj ? simd::conjugate(v) : v;
}
// Vector h (0 or 1) of every row.
template <bool Conj>
[[gnu::always_inline]] inline Half load_half(const double* p, Rows r, int h) {
  return {load_row<Conj>(p + 4 * h), load_row<Conj>(p + r.r1 + 4 * h),
          load_row<Conj>(p + r.r2 + 4 * h), load_row<Conj>(p + r.r3 + 4 * h)};
}
// Rows i and i + 1 of the transpose: values i and i + 1 (vector i/2) of the four rows.
[[gnu::always_inline]] inline void store_transposed(double* p0, double* p1, const Half& u) {
  simd::store4(p0, simd::low_low(u.v0, u.v1));
  simd::store4(p0 + 4, simd::low_low(u.v2, u.v3));
  simd::store4(p1, simd::high_high(u.v0, u.v1));
  simd::store4(p1 + 4, simd::high_high(u.v2, u.v3));
}
// Exchanges the 4 x 4 block at p with the transpose of the one at q, two values to a
// vector, and transposes a block in place. Rows 0 and 1 of a result come from the first
// vectors of the other block's rows, rows 2 and 3 from the second vectors; each row is
// read whole before it is written, and only half of each block is held at a time.
template <bool Conj>
[[gnu::always_inline]] inline void exchange_quads_in_pairs(double* p, double* q, Rows r) {
  const Half pa = load_half<Conj>(p, r, 0), qa = load_half<Conj>(q, r, 0);
  const V4 pb0 = load_row<Conj>(p + 4), pb1 = load_row<Conj>(p + r.r1 + 4);
  const V4 qb0 = load_row<Conj>(q + 4), qb1 = load_row<Conj>(q + r.r1 + 4);
  store_transposed(q, q + r.r1, pa);
  store_transposed(p, p + r.r1, qa);
  const Half pb{pb0, pb1, load_row<Conj>(p + r.r2 + 4), load_row<Conj>(p + r.r3 + 4)};
  const Half qb{qb0, qb1, load_row<Conj>(q + r.r2 + 4), load_row<Conj>(q + r.r3 + 4)};
  store_transposed(q + r.r2, q + r.r3, pb);
  store_transposed(p + r.r2, p + r.r3, qb);
}
template <bool Conj>
[[gnu::always_inline]] inline void transpose_quad_in_pairs(double* p, Rows r) {
  const Half a = load_half<Conj>(p, r, 0);
  const V4 b0 = load_row<Conj>(p + 4), b1 = load_row<Conj>(p + r.r1 + 4);
  store_transposed(p, p + r.r1, a);
  store_transposed(p + r.r2, p + r.r3,
                   {b0, b1, load_row<Conj>(p + r.r2 + 4), load_row<Conj>(p + r.r3 + 4)});
}

// The same one complex value at a time: value c of row a of either block trades places
// with value a of row c of the other (of the same block, in place).
template <bool Conj>
[[gnu::always_inline]] inline simd::V2 load_value(const double* p) {
  const simd::V2 v = simd::load2(p);
  return Conj ? simd::V2{v[0], -v[1]} : v;
}
template <bool Conj>
[[gnu::always_inline]] inline void trade_values(double* u, double* v) {
  const simd::V2 a = load_value<Conj>(u), b = load_value<Conj>(v);
  simd::store2(u, b);
  simd::store2(v, a);
}
template <bool Conj>
[[gnu::always_inline]] inline void exchange_quads_by_values(double* p, double* q, Rows r) {
  const std::ptrdiff_t row[4] = {0, r.r1, r.r2, r.r3};
  for (int a = 0; a < 4; ++a)
    for (int c = 0; c < 4; ++c) trade_values<Conj>(p + row[a] + 2 * c, q + row[c] + 2 * a);
}
template <bool Conj>
[[gnu::always_inline]] inline void transpose_quad_by_values(double* p, Rows r) {
  const std::ptrdiff_t row[4] = {0, r.r1, r.r2, r.r3};
  for (int a = 0; a < 4; ++a) {
    if constexpr (Conj) simd::store2(p + row[a] + 2 * a, load_value<Conj>(p + row[a] + 2 * a));
    for (int c = a + 1; c < 4; ++c) trade_values<Conj>(p + row[a] + 2 * c, p + row[c] + 2 * a);
  }
}

// Where a V4 is one register (the AVX2 build) the pairs of values move together and a
// lane move per vector sorts them; where it is two (the portable build: SSE2, NEON) GCC
// 12 makes those lane moves element by element through memory, several times slower than
// moving each complex value, one 128-bit register, straight to its place.
template <bool Conj>
[[gnu::always_inline]] inline void exchange_quads(double* p, double* q, Rows r) {
  if constexpr (AGMPI_SIMD_AVX2) {
    exchange_quads_in_pairs<Conj>(p, q, r);
  } else {
    exchange_quads_by_values<Conj>(p, q, r);
  }
}
template <bool Conj>
[[gnu::always_inline]] inline void transpose_quad(double* p, Rows r) {
  if constexpr (AGMPI_SIMD_AVX2) {
    transpose_quad_in_pairs<Conj>(p, r);
  } else {
    transpose_quad_by_values<Conj>(p, r);
  }
}

// The 4 x 4 blocks at rows rev(A0 + a), columns t0 and rows rev(t0 + c), columns A0, of
// the middle parts in class C; k and f point to the first values of middle part 0 and mid
// is the distance between middle parts, in doubles. The classes are the sets of middle
// parts that exchange among themselves: for one middle bit (K = 1) part 0 and part 1;
// for two (K = 2) part 0, parts 1 and 2 together, and part 3. C = -1 takes every part.
template <bool Conj, int32_t K, int32_t C>
[[gnu::always_inline]] inline void exchange_off_diagonal(double* k, double* f, std::ptrdiff_t mid,
                                                         Rows r) {
  if constexpr (K == 1 && C >= 0) {
    exchange_quads<Conj>(k + C * mid, f + C * mid, r);
  } else if constexpr (K == 1) {
    exchange_quads<Conj>(k, f, r);
    exchange_quads<Conj>(k + mid, f + mid, r);
  } else {
    if constexpr (C <= 0) exchange_quads<Conj>(k, f, r);
    if constexpr (C == -1 || C == 1) {
      exchange_quads<Conj>(k + mid, f + 2 * mid, r);
      exchange_quads<Conj>(k + 2 * mid, f + mid, r);
    }
    if constexpr (C == -1 || C == 2) exchange_quads<Conj>(k + 3 * mid, f + 3 * mid, r);
  }
}
template <bool Conj, int32_t K, int32_t C>
[[gnu::always_inline]] inline void exchange_diagonal(double* k, std::ptrdiff_t mid, Rows r) {
  if constexpr (K == 1 && C >= 0) {
    transpose_quad<Conj>(k + C * mid, r);
  } else if constexpr (K == 1) {
    transpose_quad<Conj>(k, r);
    transpose_quad<Conj>(k + mid, r);
  } else {
    if constexpr (C <= 0) transpose_quad<Conj>(k, r);
    if constexpr (C == -1 || C == 1) exchange_quads<Conj>(k + mid, k + 2 * mid, r);
    if constexpr (C == -1 || C == 2) transpose_quad<Conj>(k + 3 * mid, r);
  }
}

// rev(a) in the top L of the bits bits of an index.
inline int32_t reversed_top(int32_t a, int32_t L, int32_t bits) {
  int32_t r = 0;
  for (int32_t i = 0; i < L; ++i) r |= ((a >> i) & 1) << (L - 1 - i);
  return r << (bits - L);
}

// The walk over the blocks for the middle parts of class C, in outer blocks of B x B, on
// the outer rows A1 = first B .. last B - 1: each exchange belongs to the row of its
// larger low part, so rows are independent.
template <bool Conj, int32_t K, int32_t C, int32_t B>
[[gnu::noinline]] void walk_blocks(int32_t n, double* x, int32_t L, int32_t first, int32_t last) {
  const int32_t N = n / 2;
  const int32_t b = 1 << L;
  const Rows rows{n / 2, n / 4, 3 * (n / 4)};  // rev(1), rev(2), rev(3), in doubles
  const std::ptrdiff_t mid = 2 * static_cast<std::ptrdiff_t>(b);
  const int32_t sub = N / 8;         // rev(4) in the top L bits
  const int32_t step = (N / 2) / B;  // rev(B)
  const int32_t end = last * B;
  int32_t H1 = reversed_top(first * B, L, 2 * L + K);  // rev(A1) in the top L bits
  for (int32_t A1 = first * B; A1 < end; A1 += B) {
    int32_t T1 = 0;  // rev(t1) in the top L bits
    for (int32_t t1 = 0; t1 <= A1; t1 += B) {
      int32_t Hi = H1;
      for (int32_t A0 = A1; A0 < A1 + B; A0 += 4) {
        int32_t Tj = T1;
        const int32_t last = t1 < A1 ? t1 + B : A0 + 4;
        for (int32_t t0 = t1; t0 < last; t0 += 4) {
          double* k = x + 2 * static_cast<std::ptrdiff_t>(Hi + t0);
          if (t0 < A0) {
            double* f = x + 2 * static_cast<std::ptrdiff_t>(Tj + A0);
            exchange_off_diagonal<Conj, K, C>(k, f, mid, rows);
          } else {
            exchange_diagonal<Conj, K, C>(k, mid, rows);
          }
          Tj = advance_reversed(Tj, sub);
        }
        Hi = advance_reversed(Hi, sub);
      }
      if (t1 < A1) T1 = advance_reversed(T1, step);
    }
    if (A1 + B < end) H1 = advance_reversed(H1, step);
  }
}

// The first outer row of part t of parts: row A1 holds about A1 + 1/2 pairs of outer
// blocks, so the rows before part t's are the fraction t/parts of the area when there are
// rows sqrt(t/parts) of all.
inline int32_t first_outer_row(int32_t rows, int32_t t, int32_t parts) {
  const int64_t area = static_cast<int64_t>(t) * rows * rows;
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(area) / parts));
  while (r * r * parts < area) ++r;
  while (r > 0 && (r - 1) * (r - 1) * parts >= area) --r;
  return static_cast<int32_t>(r);
}

// Walks the parts of every class in turn (Each = 0), or all parts at once (Each = -1), on
// the outer rows of part t of parts.
template <bool Conj, int32_t Each, int32_t B>
void walk_parts(int32_t n, double* x, int32_t L, int32_t t, int32_t parts) {
  int32_t m = 0;
  while ((1 << m) < n / 2) ++m;
  const int32_t rows = (1 << L) / B;
  const int32_t first = first_outer_row(rows, t, parts);
  const int32_t last = first_outer_row(rows, t + 1, parts);
  if (first == last) return;
  if (m - 2 * L == 1) {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 1, -1, B>(n, x, L, first, last);
    } else {
      walk_blocks<Conj, 1, 0, B>(n, x, L, first, last);
      walk_blocks<Conj, 1, 1, B>(n, x, L, first, last);
    }
  } else {
    if constexpr (Each < 0) {
      walk_blocks<Conj, 2, -1, B>(n, x, L, first, last);
    } else {
      walk_blocks<Conj, 2, 0, B>(n, x, L, first, last);
      walk_blocks<Conj, 2, 1, B>(n, x, L, first, last);
      walk_blocks<Conj, 2, 2, B>(n, x, L, first, last);
    }
  }
}

// Part t of parts of the permutation: the parts of any count are disjoint sets of
// exchanges that together make the whole permutation.
template <bool Conj>
void permute(int32_t n, double* x, int32_t t = 0, int32_t parts = 1) {
  AGMPI_CHECK(check_power_of_two(n) && n >= 64);
  AGMPI_CHECK(parts >= 1 && t >= 0 && t < parts);
  int32_t m = 0;
  while ((1 << m) < n / 2) ++m;
  const int32_t L = (m - 1) / 2, K = m - 2 * L;
  const int32_t b = 1 << L;
  // Rows of middle parts 0 and 1 (K = 1), or 0 and 2 (K = 2), are a multiple of 4 KiB
  // apart from the size where this holds: their lines then fall into the same sets of the
  // first-level cache, and walking all parts at once evicts the lines that a block shares
  // with the next before the next block reads them. Each class of parts is then walked on
  // its own. Arrays of 2^21 doubles (16 MiB) and more, which come from main memory, take
  // larger outer blocks, which visit each page for longer. With one middle bit and rows
  // of 64 values or more the smaller outer blocks keep the shared lines too (measured;
  // two middle bits do better with 16).
  const bool by_class = (K == 1 ? 16 : 32) * static_cast<int64_t>(b) >= 4096;
  if (!by_class) {
    if (b < 16) {
      walk_parts<Conj, -1, 4>(n, x, L, t, parts);
    } else if (K == 1 && b >= 64) {
      walk_parts<Conj, -1, 8>(n, x, L, t, parts);
    } else {
      walk_parts<Conj, -1, 16>(n, x, L, t, parts);
    }
  } else if (n < (1 << 21)) {
    walk_parts<Conj, 0, 8>(n, x, L, t, parts);
  } else {
    walk_parts<Conj, 0, 16>(n, x, L, t, parts);
  }
}

void bitrev(int32_t n, double* data) {
  permute<false>(n, data);
}
void bitrev_conj(int32_t n, double* data) {
  permute<true>(n, data);
}
void bitrev_part(int32_t n, int32_t t, int32_t parts, double* data) {
  permute<false>(n, data, t, parts);
}
void bitrev_conj_part(int32_t n, int32_t t, int32_t parts, double* data) {
  permute<true>(n, data, t, parts);
}

}  // namespace
}  // namespace agmpi::fft_body
