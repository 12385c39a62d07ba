/* Writes the reference values of the Newton tests, computed with MPFR, to
 * tests/data/newton_oracle.txt (or the file named by the first argument).
 *
 *   cc -O2 -o gen_newton_oracle tools/gen_newton_oracle.c -lmpfr -lgmp
 *   ./gen_newton_oracle tests/data/newton_oracle.txt
 *
 * Each value line is "name decimal": the decimal in plain positional form, truncated
 * (not rounded) after kDigits significant digits. kDigits covers a working length of
 * 2^14 + 2 words at radix 10000 (65544 decimals) with room to spare; the tests read the
 * file and never run this program. random_x is an input: a fixed pseudo-random number
 * below 1 with an odd word exponent at radices 1000 and 10000, written exactly. */
#include <mpfr.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kDigits = 65600 };

static void put_value(FILE* out, const char* name, mpfr_t x) {
  mpfr_exp_t e10;
  char* s = mpfr_get_str(NULL, &e10, 10, kDigits, x, MPFR_RNDZ);
  const char* d = s;
  fprintf(out, "%s ", name);
  if (*d == '-') {
    fputc('-', out);
    ++d;
  }
  /* The value is 0.d1 d2 ... x 10^e10. */
  if (e10 <= 0) {
    fputs("0.", out);
    for (mpfr_exp_t k = 0; k < -e10; ++k) fputc('0', out);
    fputs(d, out);
  } else {
    fwrite(d, 1, (size_t)e10, out);
    fputc('.', out);
    fputs(d + e10, out);
  }
  fputc('\n', out);
  mpfr_free_str(s);
}

/* Digits of random_x from a fixed 64-bit xorshift generator. */
static char* random_digits(void) {
  char* text = malloc(kDigits + 8);
  uint64_t state = 0x9e3779b97f4a7c15u;
  strcpy(text, "0.000");
  char* p = text + 5;
  for (int k = 0; k < kDigits; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    int digit = (int)((state >> 32) % 10u);
    if (k == 0) digit = 7; /* a fixed, non-zero first digit */
    *p++ = (char)('0' + digit);
  }
  *p = '\0';
  return text;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "tests/data/newton_oracle.txt";
  FILE* out = fopen(path, "w");
  if (!out) {
    perror(path);
    return 1;
  }
  /* Enough bits that truncation after kDigits digits is right: ~3.33 bits a digit plus
   * a guard of 256 bits. */
  mpfr_set_default_prec((mpfr_prec_t)(kDigits * 3.3220 + 256));
  mpfr_t x, y;
  mpfr_inits(x, y, (mpfr_ptr)0);

  fprintf(out, "# Reference values for tests/newton, from tools/gen_newton_oracle.c (MPFR %s).\n",
          mpfr_get_version());
  fprintf(out, "# name decimal, truncated after %d significant digits\n", kDigits);

  mpfr_set_ui(x, 2, MPFR_RNDN);
  mpfr_sqrt(y, x, MPFR_RNDN);
  put_value(out, "sqrt_2", y);

  mpfr_set_ui(x, 20000, MPFR_RNDN);
  mpfr_sqrt(y, x, MPFR_RNDN);
  put_value(out, "sqrt_20000", y);

  char* rx = random_digits();
  fprintf(out, "random_x %s\n", rx);
  mpfr_set_str(x, rx, 10, MPFR_RNDN); /* exact enough: 256 guard bits */
  mpfr_sqrt(y, x, MPFR_RNDN);
  put_value(out, "sqrt_random_x", y);
  free(rx);

  mpfr_set_ui(x, 8, MPFR_RNDN);
  mpfr_rec_sqrt(y, x, MPFR_RNDN);
  put_value(out, "inv_sqrt_8", y);

  mpfr_set_ui(x, 3, MPFR_RNDN);
  mpfr_div_ui(y, x, 7, MPFR_RNDN);
  put_value(out, "three_sevenths", y);

  mpfr_set_str(x, "1.0001", 10, MPFR_RNDN);
  mpfr_ui_div(y, 1, x, MPFR_RNDN);
  put_value(out, "inv_1_0001", y);

  mpfr_clears(x, y, (mpfr_ptr)0);
  return fclose(out) == 0 ? 0 : 1;
}
