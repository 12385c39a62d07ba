// A fresh temporary folder for a test and the file helpers the tests read and write it
// with, on Linux and on Windows.
#pragma once

#include <string>

namespace agmpi_test {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// The names in a folder, sorted.
std::string list_folder(const std::string& path);

}  // namespace agmpi_test
