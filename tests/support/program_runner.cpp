#include "support/program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

// A cross build runs agmpi under the target's emulator (qemu-aarch64 -L ...), as CTest
// does the test binaries; the emulator comes after any wrapper, so that a changed user
// or limit applies to the emulated program as well.
#ifndef AGMPI_EXE_EMULATOR
#define AGMPI_EXE_EMULATOR ""
#endif

namespace agmpi_test {

namespace fs = std::filesystem;

ProgramRun run_agmpi(const TempFolder& folder, const RunOptions& options) {
  const std::string dir = folder.path();
  const std::string work = options.subfolder.empty() ? dir : dir + "/" + options.subfolder;
  write_file(dir + "/.stdin", options.input);
  std::string script = "cd '" + work + "' || exit 99\n" + options.setup + "\n";
  script += options.wrapper + " " + AGMPI_EXE_EMULATOR + " '" + std::string(AGMPI_EXE) + "' " +
            options.args;
  script += options.no_input ? " < /dev/null" : " < '" + dir + "/.stdin'";
  script += " > '" + dir + "/.stdout' 2> '" + dir + "/.stderr'\n";
  script += "status=$?\n" + options.after + "\nexit $status\n";
  write_file(dir + "/.script", script);
  const std::string shell = options.own_mounts ? "unshare -m /bin/bash" : "/bin/bash";
  const int raw = std::system((shell + " '" + dir + "/.script'").c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = read_file(dir + "/.stdout");
  run.err = read_file(dir + "/.stderr");
  fs::remove(dir + "/.stdin");
  fs::remove(dir + "/.stdout");
  fs::remove(dir + "/.stderr");
  fs::remove(dir + "/.script");
  return run;
}

}  // namespace agmpi_test
