// The precision schedule shared by the three Newton iterations.
//
// Starting at step size e0, a step runs at working length m = min(e + 2, n) and
// returns its accuracy g. A normal step repeats its size while 3g < m - 2; the one
// check step (the first size with 8e >= L) repeats while 2g <= m - 2. The size grows
// otherwise (next_step_size), and the schedule ends once it would exceed L.
#pragma once

#include <cstdint>

#include "run/check.h"

namespace agmpi {

// A step that needs this many tries at one size is not converging; a run that hits
// the bound must fail loudly instead of going on with a wrong approximation.
constexpr int32_t kMaxTriesAtOneSize = 32;

// The size after e on the way to L. Sizes double, and reach L = m 2^k exactly: the
// powers of two from e0 run up to the last below 8m, the next size is 8m (less than
// twice that power, so a step still starts from at least half its size in right
// words), and the sizes double from there. From 8m on every half size is still a
// transform length. For m = 1 the sizes are the powers of two. The size after the last
// one, L itself, is 2L, above 2^31 for the largest run length, hence 64 bits.
inline int64_t next_step_size(int64_t e, int32_t L) {
  const int64_t m = check_odd_part(L);
  if (m == 1 || e >= 8 * m) return 2 * e;
  return 2 * e < 8 * m ? 2 * e : 8 * m;
}

// step(m, e) runs one Newton step and returns its accuracy g.
// Returns true when the schedule finished, false when it stopped at the bound above.
// Every size a step gets is e0 or at most L, and its working length at most n, so both
// fit 32 bits; only the size past the end needs the 64 bits of e.
template <class Step>
bool run_precision_schedule(int32_t n, int32_t L, int32_t e0, Step&& step) {
  int64_t e = e0;
  int32_t check_factor = 8;
  int32_t tries = 0;
  while (true) {
    const auto m = static_cast<int32_t>(e + 2 < n ? e + 2 : n);
    const int32_t g = step(m, static_cast<int32_t>(e));
    bool advance;
    if (static_cast<int64_t>(L) > e * check_factor) {
      advance = !(3 * static_cast<int64_t>(g) < m - 2);
    } else {
      check_factor = 0;
      advance = !(2 * static_cast<int64_t>(g) <= m - 2);
    }
    if (advance) {
      e = next_step_size(e, L);
      tries = 0;
    } else if (++tries >= kMaxTriesAtOneSize) {
      return false;
    }
    if (e > L) return true;
  }
}

}  // namespace agmpi
