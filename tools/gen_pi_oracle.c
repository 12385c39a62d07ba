/* Writes the first D decimals of pi after the point, truncated (not rounded), to a
 * file, using MPFR's pi as an independent oracle for agmpi's tests.
 *
 *   gen_pi_oracle D OUTFILE
 *
 * Pi is computed with 64 guard decimals, written rounded toward zero, and cut to D.
 * The cut is exact unless every guard decimal is 0 or every one is 9 (the binary value
 * could then lie on the other side of a decimal boundary); the program checks that and
 * fails instead of writing a doubtful file. */
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s decimals outfile\n", argv[0]);
    return 2;
  }
  const long decimals = strtol(argv[1], NULL, 10);
  if (decimals < 1) {
    fprintf(stderr, "decimals must be positive\n");
    return 2;
  }
  const long guard = 64;
  const long total = decimals + guard + 1; /* the 3, the decimals, the guard */
  /* log2(10) = 3.3219...; 8 bits more than the decimals need. */
  mpfr_prec_t bits = (mpfr_prec_t)(total * 3.3219280948873623) + 8;
  mpfr_t pi;
  mpfr_init2(pi, bits);
  mpfr_const_pi(pi, MPFR_RNDN);
  mpfr_exp_t exp10 = 0;
  char* text = mpfr_get_str(NULL, &exp10, 10, (size_t)total, pi, MPFR_RNDZ);
  if (text == NULL || exp10 != 1 || text[0] != '3') {
    fprintf(stderr, "unexpected MPFR output\n");
    return 1;
  }
  const char* g = text + 1 + decimals;
  int all_zero = 1, all_nine = 1;
  for (long i = 0; i < guard; ++i) {
    if (g[i] != '0') all_zero = 0;
    if (g[i] != '9') all_nine = 0;
  }
  if (all_zero || all_nine) {
    fprintf(stderr, "guard decimals do not decide the cut; use more guard decimals\n");
    return 1;
  }
  FILE* out = fopen(argv[2], "w");
  if (out == NULL || fwrite(text + 1, 1, (size_t)decimals, out) != (size_t)decimals ||
      fputc('\n', out) == EOF || fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  mpfr_free_str(text);
  mpfr_clear(pi);
  return 0;
}
