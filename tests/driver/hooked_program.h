// The tests' build of the program (agmpi_hooked, with the test hooks compiled in) run in
// place of the program that the runner starts.
#pragma once

#include <string>

namespace agmpi_test {

// The emulator a cross build runs the program under, "" for a native build.
#ifdef AGMPI_EXE_EMULATOR
inline constexpr const char* kExeEmulator = AGMPI_EXE_EMULATOR;
#else
inline constexpr const char* kExeEmulator = "";
#endif

// A wrapper for RunOptions::wrapper. The runner puts the emulator of a cross build and
// the program before the arguments; the first of those words is the shell's $0, the
// rest are shifted off, so that only the arguments remain. `shell` runs the command
// line, which ends in `tail` (redirections or a pipe, applied to the program alone).
inline std::string hooked_wrapper(const std::string& tail = "", const std::string& shell = "sh") {
  const std::string emulator = kExeEmulator;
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
