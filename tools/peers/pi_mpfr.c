// Prints pi with the given number of decimals by MPFR's mpfr_const_pi, as "3." and the
// decimals on one line. A benchmark rival of agmpi; the program never links it.
#include <gmp.h>
#include <math.h>
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  long decimals = argc == 2 ? strtol(argv[1], NULL, 10) : 0;
  if (decimals < 1) {
    fprintf(stderr, "usage: %s DECIMALS\n", argv[0]);
    return 2;
  }
  // A few bits beyond log2(10) per decimal so that the rounded decimals are all correct.
  mpfr_prec_t bits = (mpfr_prec_t)ceil((double)decimals * 3.321928094887362) + 64;
  mpfr_t pi;
  mpfr_init2(pi, bits);
  mpfr_const_pi(pi, MPFR_RNDN);
  mpfr_exp_t exponent = 0;
  char* digits = mpfr_get_str(NULL, &exponent, 10, (size_t)decimals + 1, pi, MPFR_RNDN);
  if (digits == NULL || exponent != 1) return 1;
  printf("%c.%s\n", digits[0], digits + 1);
  mpfr_free_str(digits);
  mpfr_clear(pi);
  return ferror(stdout) ? 1 : 0;
}
