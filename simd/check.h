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
// Whether radix is one of the digit-word bases.
constexpr bool check_radix(long long radix) {
  return radix == 10 || radix == 100 || radix == 1000 || radix == 10000;
}

}  // namespace agmpi
