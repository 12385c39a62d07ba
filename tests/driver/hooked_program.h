// The tests' build of the program (agmpi_hooked, with the test hooks compiled in) run in
// place of the program that the runner starts.
#pragma once

#include <string>

#ifndef AGMPI_EXE_EMULATOR
#define AGMPI_EXE_EMULATOR ""
#endif

namespace agmpi_test {

// A wrapper for RunOptions::wrapper. The runner puts the emulator of a cross build and
// the program before the arguments; the first of those words is the shell's $0, the
// rest are shifted off, so that only the arguments remain. `shell` runs the command
// line, which ends in `tail` (redirections or a pipe, applied to the program alone).
inline std::string hooked_wrapper(const std::string& tail = "", const std::string& shell = "sh") {
  const std::string emulator = AGMPI_EXE_EMULATOR;
  int words = 0;
  bool in_word = false;
  for (char c : emulator) {
    if (c != ' ' && !in_word) ++words;
    in_word = c != ' ';
  }
  return shell + " -c 'shift " + std::to_string(words) + "; exec " + emulator + " \"" +
         AGMPI_HOOKED_EXE + "\" \"$@\" " + tail + "'";
}

}  // namespace agmpi_test
