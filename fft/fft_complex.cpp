// The entry of the FFT engine: the choice of build, by the engine's isa alone, and the
// permutation between block order and natural order.
#include <cstring>

#include "fft/fft.h"
#include "fft/fft_internal.h"
#include "simd/check.h"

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

// Block order to natural order (ToNatural) or back, in place.
template <bool ToNatural>
void permute_blocks(int32_t n, double* data) {
  const int64_t N = n / 2, m = check_odd_part(n);
  int32_t shift = 0;
  while ((int64_t{1} << shift) < N / m) ++shift;
  const Transposition t{N / m, m, shift};
  for (int64_t i = 1; i < N - 1; ++i) {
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

}  // namespace

void fft_complex(const Engine& engine, int32_t n, int32_t sign, double* data) {
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  if (power_of_two(n)) {
    (sign < 0 ? ops.minus : ops.plus)(n, data);
  } else if (sign < 0) {
    permute_blocks<false>(n, data);
    ops.blocked_minus(n, data);
  } else {
    ops.blocked_plus(n, data);
    permute_blocks<true>(n, data);
  }
}

void fft_forward_blocked(const Engine& engine, int32_t n, double* data) {
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  (power_of_two(n) ? ops.plus : ops.blocked_plus)(n, data);
}

void fft_backward_blocked(const Engine& engine, int32_t n, double* data) {
  AGMPI_CHECK(check_transform_length(n));
  const FftOps& ops = fft_ops(engine.isa);
  (power_of_two(n) ? ops.minus : ops.blocked_minus)(n, data);
}

}  // namespace agmpi
