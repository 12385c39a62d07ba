// agmpi: decimal digits of pi by the Gauss-Legendre AGM with FFT multiplication.
#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
  return agmpi::run_program(argc, argv, stdin, stdout, stderr);
}
