// agmpi: decimal digits of pi by the Gauss-Legendre AGM with FFT multiplication.
#include <cstdio>

#include "driver/platform_file.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  agmpi::prepare_program_streams();
  return agmpi::run_program(argc, argv, stdin, stdout, stderr);
}
