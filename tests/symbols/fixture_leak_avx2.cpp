// A deliberate leak for the symbol test to find: an inline function compiled for AVX2,
// whose address is taken so that the object hands it to the linker as a weak symbol
// without "avx2" in its name. It is the fault the test exists for (a portable caller
// could be linked to this copy), so the check must fail on this object; the library is
// built only for that and linked into nothing.
#if defined(__x86_64__)
#include <immintrin.h>

namespace agmpi {

__attribute__((target("avx2"))) inline void symbols_leaked_sum(double* p) {
  _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)));
}

using SymbolsLeak = void (*)(double*);

SymbolsLeak symbols_leak() {
  return &symbols_leaked_sum;
}

}  // namespace agmpi
#endif
