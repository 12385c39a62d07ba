/*
 * Gives a test a directory of its own and small helpers to read, write and list files. The
 * constructor creates the directory or throws; the destructor makes subfolders writable, then
 * deletes the tree.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace agmpi_test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // A name no other test process takes: create_directory fails on one that exists.
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
    const fs::path p = fs::temp_directory_path() / ("agmpi_driver_" + std::to_string(pick()));
    // A name already taken leaves path_ empty, so the loop draws another.
    if (fs::create_directory(p)) path_ = p.generic_string();
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
  // Others may enter and read, so that a program run as a changed user can still reach the folder.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  // A destructor must not throw, so errors go to ec.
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
  // A file that cannot be opened reads as empty text.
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
  // Directory order is unspecified; sorted, files b and a give "a b " with a trailing space.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + " ";
  return joined;
}

}  // namespace agmpi_test
