// A stream that reads a given text, for the tests of the line reader, on Linux and on
// Windows, whose C library has no fmemopen.
#pragma once

#include <cstdio>
#include <string>

namespace agmpi_test {

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// The text of storage, which must outlive the stream; the null device (the end of input
// from the start) for an empty one. Windows reads a temporary file in binary mode, so
// that a "\r\n" reaches the reader as it stands.
inline FILE* text_stream(std::string& storage) {
  if (storage.empty()) return std::fopen(kNullDevice, "r");
#ifdef _WIN32
  FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(storage.data(), 1, storage.size(), f);
  std::rewind(f);
  return f;
#else
  return fmemopen(storage.data(), storage.size(), "r");
#endif
}

}  // namespace agmpi_test
