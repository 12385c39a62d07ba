// Two doubles in one register, for the fused pass (a complex value, real part first)
// and for the carry chain (two lanes side by side). Written with the compilers' vector
// extensions, so that the same source becomes SSE2 on x86-64 and plain code elsewhere.
// Every operation is the IEEE operation of each lane on its own: results are the same,
// bit for bit, as those of the scalar expressions they stand for.
#pragma once

#include <cstdint>
#include <cstring>

namespace agmpi {

typedef double FftV2 __attribute__((vector_size(16)));
typedef int32_t FftV2i __attribute__((vector_size(8)));
typedef uint64_t FftV2u __attribute__((vector_size(16)));

inline FftV2 v2_load(const double* p) {
  FftV2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void v2_store(double* p, FftV2 v) {
  std::memcpy(p, &v, sizeof v);
}

inline FftV2 v2_swap(FftV2 v) {
  return __builtin_shufflevector(v, v, 1, 0);
}

// Lane 0 or lane 1 negated (a sign flip, exact).
inline FftV2 v2_neg_lo(FftV2 v) {
  return (FftV2)((FftV2u)v ^ FftV2u{uint64_t{1} << 63, 0});
}
inline FftV2 v2_neg_hi(FftV2 v) {
  return (FftV2)((FftV2u)v ^ FftV2u{0, uint64_t{1} << 63});
}

// Truncation toward zero through 32-bit integers, as a conversion to int32_t does.
inline FftV2i v2_to_int(FftV2 v) {
  return __builtin_convertvector(v, FftV2i);
}
inline FftV2 v2_trunc(FftV2 v) {
  return __builtin_convertvector(v2_to_int(v), FftV2);
}

}  // namespace agmpi
