#include "support/program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// A cross build runs agmpi under the target's emulator (qemu-aarch64 -L ...), as CTest
// does the test binaries; the emulator comes after any wrapper, so that a changed user
// or limit applies to the emulated program as well.
#ifndef AGMPI_EXE_EMULATOR
#define AGMPI_EXE_EMULATOR ""
#endif

namespace agmpi_test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "agmpi_driver_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Folders made unwritable by a test must be writable again to be emptied.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool file_exists(const std::string& path) {
  return fs::exists(path);
}

std::string list_folder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + " ";
  return joined;
}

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
