// Opens the portable build of a vector source; simd/target_end.h closes it. The code is
// compiled for the baseline of the target (SSE2 on x86-64, NEON on aarch64, plain code
// elsewhere); the vector types of simd/vec.h become whatever that baseline has.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#define AGMPI_SIMD_AVX2 0
