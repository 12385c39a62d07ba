// A stream that reads a given text, for the tests of the line reader, and a temporary
// file, on Linux and on Windows, whose C library has no fmemopen.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <filesystem>
#endif

namespace agmpi_test {

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// A new file, read and written in binary mode, that goes when its stream closes.
inline FILE* temporary_file() {
#ifdef _WIN32
  // The name holds the process id and a count: the C library's tmpfile picks names that
  // test programs running side by side share, and then one of them gets no stream.
  static int made = 0;
  const std::filesystem::path name =
      std::filesystem::temp_directory_path() /
      ("agmpi-test-" + std::to_string(_getpid()) + "-" + std::to_string(made++) + ".txt");
  const int fd = _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* f = _fdopen(fd, "w+b");
  if (f == nullptr) _close(fd);
  return f;
#else
  return std::tmpfile();
#endif
}

// The text of storage, which must outlive the stream; the null device (the end of input
// from the start) for an empty one. Windows reads a temporary file in binary mode, so
// that a "\r\n" reaches the reader as it stands.
inline FILE* text_stream(std::string& storage) {
  if (storage.empty()) return std::fopen(kNullDevice, "r");
#ifdef _WIN32
  FILE* f = temporary_file();
  if (f == nullptr) return nullptr;
  std::fwrite(storage.data(), 1, storage.size(), f);
  std::rewind(f);
  return f;
#else
  return fmemopen(storage.data(), storage.size(), "r");
#endif
}

}  // namespace agmpi_test
