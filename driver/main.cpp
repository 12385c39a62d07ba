// agmpi: decimal digits of pi by the Gauss-Legendre AGM with FFT multiplication.
#include <csignal>
#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) {
  // Each progress line reaches a redirected stdout when it is printed, not when a block
  // fills; the run's lines are few, so this costs nothing.
  static char out_buffer[BUFSIZ];
  std::setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
  // A file-size limit is then an error that the result file reports (status 3) instead
  // of a signal that kills the run and leaves its temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed pipe on stdout is then a failed write, which the run reports at its end
  // (status 5) after it has written its file, instead of a signal that ends it.
  std::signal(SIGPIPE, SIG_IGN);
  return agmpi::run_program(argc, argv, stdin, stdout, stderr);
}
