// Preconditions checked in debug builds. AGMPI_CHECK(cond) aborts with the file, line
// and condition when cond is false and NDEBUG is not defined; in a release build it
// compiles to nothing and cond is not evaluated, so a check may cost what it likes.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(NDEBUG)
#define AGMPI_CHECK(cond) static_cast<void>(0)
#else
#define AGMPI_CHECK(cond)                                                                         \
  ((cond) ? static_cast<void>(0)                                                                  \
          : (std::fprintf(stderr, "%s:%d: precondition failed: %s\n", __FILE__, __LINE__, #cond), \
             std::abort()))
#endif

namespace agmpi {

// Whether n is a power of two (n >= 1).
constexpr bool check_power_of_two(long long n) {
  return n >= 1 && (n & (n - 1)) == 0;
}
// The odd factor m of n = m 2^k (n >= 1).
constexpr long long check_odd_part(long long n) {
  while (n > 0 && n % 2 == 0) n /= 2;
  return n;
}
// Whether n doubles are a length the FFT engine transforms: n = m 2^k with m 1, 3, 5
// or 7 and k >= 1, so that the n/2 complex values are m blocks of a power of two.
constexpr bool check_transform_length(long long n) {
  const long long m = check_odd_part(n);
  return n >= 2 && n % 2 == 0 && (m == 1 || m == 3 || m == 5 || m == 7);
}
// Whether radix is one of the digit-word bases.
constexpr bool check_radix(long long radix) {
  return radix == 10 || radix == 100 || radix == 1000 || radix == 10000;
}

}  // namespace agmpi
