// Prints pi with at least the given number of decimals by CLN's cln::pi; CLN writes every
// decimal its long-float format holds, followed by its exponent marker ("L0"). A benchmark
// rival of agmpi; the program never links it.
#include <cln/float.h>
#include <cln/float_io.h>
#include <cln/real.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  long decimals = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (decimals < 1) {
    std::cerr << "usage: " << argv[0] << " DECIMALS\n";
    return 2;
  }
  cln::cl_F pi = cln::pi(cln::float_format(static_cast<uintptr_t>(decimals) + 1));
  cln::fprint(std::cout, pi);
  std::cout << '\n';
  return std::cout.good() ? 0 : 1;
}
