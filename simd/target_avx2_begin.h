// Opens the AVX2+FMA build of a vector source; simd/target_end.h closes it.
//
// The code between the two is compiled for AVX2 and FMA through the compiler's target
// pragma, not a whole-file -mavx2: the standard headers are included before the pragma,
// so that their inline functions stay portable code and none of them can be handed to
// the linker built for AVX2. The vector sources keep everything they define in an
// unnamed namespace for the same reason (a test reads the objects' symbols), and may
// include after this header only headers that define nothing with external linkage.
#pragma once

// The AVX2 build exists on x86-64 only: a source that includes this header guards its
// whole content with #if defined(__x86_64__), so that it compiles to nothing elsewhere.
#if !defined(__x86_64__)
#error "the AVX2 build exists on x86-64 only"
#endif

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#define AGMPI_SIMD_AVX2 1
