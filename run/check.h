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

}  // namespace agmpi
