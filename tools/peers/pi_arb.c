// Prints pi with the given number of decimals by Arb's arb_const_pi, as "3." and the
// decimals on one line, on one thread or on THREADS of FLINT's. A benchmark rival of
// agmpi; the program never links it.

// FLINT 2 with the separate Arb library (Debian 12: libflint-arb-dev) has <arb.h>; FLINT 3,
// which took Arb in, has <flint/arb.h>.
#if __has_include(<flint/arb.h>)
#include <flint/arb.h>
#else
#include <arb.h>
#endif
#include <flint/flint.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  long decimals = argc == 2 || argc == 3 ? strtol(argv[1], NULL, 10) : 0;
  long threads = argc == 3 ? strtol(argv[2], NULL, 10) : 1;
  if (decimals < 1 || threads < 1 || threads > 1024) {
    fprintf(stderr, "usage: %s DECIMALS [THREADS]\n", argv[0]);
    return 2;
  }
  flint_set_num_threads((int)threads);
  // A few bits beyond log2(10) per decimal so that the ball is narrow enough for every
  // printed decimal.
  slong bits = (slong)ceil((double)decimals * 3.321928094887362) + 64;
  arb_t pi;
  arb_init(pi);
  arb_const_pi(pi, bits);
  char* text = arb_get_str(pi, decimals + 1, ARB_STR_NO_RADIUS);
  printf("%s\n", text);
  flint_free(text);
  arb_clear(pi);
  flint_cleanup();
  return ferror(stdout) ? 1 : 0;
}
