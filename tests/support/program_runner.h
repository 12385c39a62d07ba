// Runs the agmpi executable as a user would: in a folder of its own, with a command
// line, an input and optional shell set-up (limits, a changed user), and collects its
// output, its errors and its exit status.
#pragma once

#include <string>

#include "support/temp_folder.h"

namespace agmpi_test {

struct ProgramRun {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string args = {};       // the command line after the program name, as shell words
  std::string input = {};      // standard input (ignored when no_input)
  bool no_input = false;       // standard input at its end from the start (/dev/null)
  std::string setup = {};      // bash commands run before the program (ulimit, trap, ...)
  std::string wrapper = {};    // a command the program runs under (setpriv ...)
  std::string subfolder = {};  // run in this subfolder of the folder instead of the folder
  std::string after = {};      // bash commands run after the program, in its folder
  bool own_mounts = false;     // run everything in a mount namespace of its own
};

// Runs agmpi in folder; stdout and stderr go to files in the folder itself.
ProgramRun run_agmpi(const TempFolder& folder, const RunOptions& options);

}  // namespace agmpi_test
