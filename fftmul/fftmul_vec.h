// Two doubles in one register, for the fused pass (the bin pairs of two twiddle blocks,
// one per lane) and for the carry chain (two lanes side by side). Written with the
// compilers' vector extensions, so that the same source becomes SSE2 on x86-64 and plain
// code elsewhere. Every operation is the IEEE operation of each lane on its own: results
// are the same, bit for bit, as those of the scalar expressions they stand for.
#pragma once

#include <cstdint>
#include <cstring>

namespace agmpi {

typedef double FftV2 __attribute__((vector_size(16)));
typedef int32_t FftV2i __attribute__((vector_size(8)));

inline FftV2 v2_load(const double* p) {
  FftV2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void v2_store(double* p, FftV2 v) {
  std::memcpy(p, &v, sizeof v);
}

// Truncation toward zero through 32-bit integers, as a conversion to int32_t does.
inline FftV2i v2_to_int(FftV2 v) {
  return __builtin_convertvector(v, FftV2i);
}
inline FftV2 v2_trunc(FftV2 v) {
  return __builtin_convertvector(v2_to_int(v), FftV2);
}

}  // namespace agmpi
