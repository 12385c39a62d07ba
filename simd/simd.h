// The one place that knows which instruction sets this build has and this processor
// runs. The vector types (simd/vec.h) and the target headers stand beside it; this
// folder includes nothing else of the program.
#pragma once

#include <cstdint>

// The program decides which operations round and which fuse; -ffast-math would let the
// compiler reorder and fuse them and void every bound the products rest on.
#if defined(__FAST_MATH__)
#error "agmpi must not be built with -ffast-math"
#endif

namespace agmpi {

// The builds of the vector code. portable runs everywhere (SSE2 on x86-64, NEON on
// aarch64, plain code elsewhere); avx2 is AVX2 with FMA, built on x86-64 only.
enum class Isa : int32_t { portable, avx2 };

// Whether this build holds the code for isa and this processor can run it.
bool simd_isa_available(Isa isa);
// The fastest build that simd_isa_available allows.
Isa simd_best_isa();
// "portable" or "avx2".
const char* simd_isa_name(Isa isa);
// The build named exactly by text (simd_isa_name's names); false for any other text.
bool simd_isa_from_name(const char* text, Isa& isa);
// The accepted names, ", "-separated, for messages.
const char* simd_isa_names();

}  // namespace agmpi
