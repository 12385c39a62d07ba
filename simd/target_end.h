// Closes the build opened by simd/target_avx2_begin.h or simd/target_portable_begin.h.
#if AGMPI_SIMD_AVX2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
#undef AGMPI_SIMD_AVX2
