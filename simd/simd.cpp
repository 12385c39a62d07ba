/*
 * Asks the processor at run time which vector build it can run, and converts between builds and
 * their names.
 */
#include "simd/simd.h"

#include <cstring>
#include <initializer_list>

namespace agmpi {

bool simd_isa_available(Isa isa) {
  switch (isa) {
    case Isa::portable:
      return true;
    case Isa::avx2:
#if defined(__x86_64__)
      __builtin_cpu_init();
      // Both are needed: the AVX2 build is compiled with FMA too.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
  }
  return false;
}

Isa simd_best_isa() {
  return simd_isa_available(Isa::avx2) ? Isa::avx2 : Isa::portable;
}

const char* simd_isa_name(Isa isa) {
  return isa == Isa::avx2 ? "avx2" : "portable";
}

// Leaves isa unchanged when no name matches.
bool simd_isa_from_name(const char* text, Isa& isa) {
  for (const Isa candidate : {Isa::portable, Isa::avx2}) {
    if (std::strcmp(text, simd_isa_name(candidate)) == 0) {
      isa = candidate;
      return true;
    }
  }
  return false;
}

// Kept by hand: a new build must also join simd_isa_name and the candidates above.
const char* simd_isa_names() {
  return "portable, avx2";
}

}  // namespace agmpi
