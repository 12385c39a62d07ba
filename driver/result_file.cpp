// The result file. It is written to a temporary file in the same folder and renamed
// over "pi<decimals>.txt" only when every byte is on disk: a run that cannot write its
// file (no permission, full disk) then leaves neither a partial file nor a damaged
// earlier result. Writes go through a fixed buffer on the stack, so the writer adds no
// heap allocation to the run.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

namespace agmpi {

void result_file_name(int64_t decimals, char* name, int32_t size) {
  std::snprintf(name, static_cast<size_t>(size), "pi%" PRId64 ".txt", decimals);
}

namespace {

struct FileWriter {
  int fd;
  int error;  // errno of the first failure, 0 while all is well
  size_t used;
  char buffer[1 << 16];
};

void flush(FileWriter& w) {
  size_t done = 0;
  while (w.error == 0 && done < w.used) {
    const ssize_t k = ::write(w.fd, w.buffer + done, w.used - done);
    if (k < 0) {
      if (errno != EINTR) w.error = errno;
    } else {
      done += static_cast<size_t>(k);
    }
  }
  w.used = 0;
}

void put(FileWriter& w, char c) {
  if (w.used == sizeof w.buffer) flush(w);
  w.buffer[w.used++] = c;
}

// The mode an ordinary create would give: 0666 less the process's file mask.
mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void report_failure(FILE* err, const char* what, const char* name, int error) {
  std::fprintf(err, "agmpi: cannot %s the result file %s: %s\n", what, name, std::strerror(error));
}

}  // namespace

bool write_result_file(int64_t decimals, const char* text, FILE* out, FILE* err) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  char temp_name[64];
  std::snprintf(temp_name, sizeof temp_name, "%s.tmpXXXXXX", name);

  const int fd = ::mkstemp(temp_name);
  if (fd < 0 || ::fchmod(fd, created_file_mode()) != 0) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temp_name);
    }
    std::fflush(out);
    report_failure(err, "create", name, error);
    return false;
  }
  std::fprintf(out, "writing %s...\n", name);

  static_assert(sizeof(FileWriter) < 80 * 1024, "the writer lives on the stack");
  FileWriter w;
  w.fd = fd;
  w.error = 0;
  w.used = 0;
  lay_out_result_text(text, [&w](char c) { put(w, c); });
  flush(w);
  int error = w.error;
  // fsync reports the write errors that the file system defers until the data reach
  // the disk; the close can report them too.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp_name, name) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_name);
    std::fflush(out);
    report_failure(err, "write", name, error);
    return false;
  }
  return true;
}

}  // namespace agmpi
