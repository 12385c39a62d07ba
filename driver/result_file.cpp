// The result file. The run creates a temporary file in the current folder before it
// computes anything and reserves the file's size in it, so that a folder it cannot
// write to, a full disk or a file-size limit is reported before the work rather than
// after it. At the end the text goes into that file, is synced, and the file is renamed
// over "pi<decimals>.txt" and the folder synced: until the rename an existing result of
// that name stays as it was, and after it the new file stands complete.
//
// The temporary file is unnamed where the file system allows (O_TMPFILE): it then
// vanishes with the process however the run ends, and is linked under a name only for
// the rename, with SIGINT, SIGTERM and SIGHUP held back for that moment. Elsewhere it is
// a named file, which every failure removes, and which a handler of those three signals
// removes before the signal ends the process with its usual status.
//
// Writes go through a fixed buffer on the stack, so the writer adds no heap allocation
// to the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

namespace agmpi {

namespace {

// The program's one piece of global state. A signal handler is given nothing but the
// signal's number, so the name of a named temporary file that it must remove, and
// whether there is one, can reach it only from here. They change only while the three
// signals are blocked.
volatile sig_atomic_t g_temp_armed = 0;
char g_temp_name[sizeof ResultFile::temp_name];

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temp_file_and_end(int signal_number) {
  if (g_temp_armed != 0) ::unlink(g_temp_name);
  // The signal stays blocked until the handler returns; then, with the default action
  // back, it ends the process with its usual status.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndSignals) sigaddset(&set, s);
  return set;
}

// Holds the three signals back for its lifetime.
struct SignalsHeld {
  sigset_t saved;
  SignalsHeld() {
    const sigset_t set = end_signal_set();
    sigprocmask(SIG_BLOCK, &set, &saved);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A signal the process ignores (nohup's SIGHUP) stays ignored.
void install_end_handlers() {
  for (int s : kEndSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    if (current.sa_handler == remove_temp_file_and_end) continue;
    struct sigaction handler {};
    handler.sa_handler = remove_temp_file_and_end;
    handler.sa_mask = end_signal_set();
    sigaction(s, &handler, nullptr);
  }
}

#ifdef AGMPI_TEST_HOOKS
// A test build of the program can stop itself by a signal at a named point of the
// file's life ("write:15" in AGMPI_TEST_SIGNAL_AT) and can be made to use a named
// temporary file, so that the tests see what each point leaves behind without racing
// the program. The release program has none of this.
void signal_at(const char* point) {
  const char* at = std::getenv("AGMPI_TEST_SIGNAL_AT");
  const size_t length = std::strlen(point);
  if (at != nullptr && std::strncmp(at, point, length) == 0 && at[length] == ':') {
    ::raise(std::atoi(at + length + 1));
  }
}
#else
void signal_at(const char*) {}
#endif

struct FileWriter {
  int fd;
  int error;  // errno of the first failure, 0 while all is well
  bool flushed_once;
  size_t used;
  int64_t total;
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
  w.total += static_cast<int64_t>(w.used);
  w.used = 0;
  if (!w.flushed_once) signal_at("write");
  w.flushed_once = true;
}

void put(FileWriter& w, char c) {
  if (w.used == sizeof w.buffer) flush(w);
  w.buffer[w.used++] = c;
}

// strerror_r comes in two kinds, the GNU one returning the text and the POSIX one
// filling the buffer; whichever the C library has picks its overload.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* strerror_result(const char* result, const char*) {
  return result;
}

void report(FILE* err, const char* what, const char* name, int error) {
  char reason[128];
  std::fprintf(err, "agmpi: cannot %s%s: %s\n", what, name,
               error_text(error, reason, sizeof reason));
}

// A folder removed while the run stands in it refuses new files with a reason that
// does not say so; its link count of zero does.
int folder_error(int error) {
  struct stat st;
  return ::stat(".", &st) == 0 && st.st_nlink == 0 ? ENOENT : error;
}

// The name of the k-th try for a temporary file of this process.
void temp_name_for(int32_t k, char* name, size_t size) {
  std::snprintf(name, size, "agmpi-%ld-%" PRId32 ".tmp", static_cast<long>(::getpid()), k);
}

constexpr int32_t kNameTries = 100;

bool create_named(ResultFile& file, FILE* err) {
  install_end_handlers();
  int error = EEXIST;
  for (int32_t k = 0; k < kNameTries && error == EEXIST; ++k) {
    SignalsHeld held;
    temp_name_for(k, file.temp_name, sizeof file.temp_name);
    const int fd = ::open(file.temp_name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(g_temp_name, file.temp_name, sizeof g_temp_name);
      g_temp_armed = 1;
      file.fd = fd;
      file.named = true;
      return true;
    }
    error = errno;
  }
  report(err, "create the result file in this folder", "", folder_error(error));
  file.temp_name[0] = '\0';
  return false;
}

// Links the unnamed file under a temporary name and renames that over name, or renames
// the named one; the signals are held back so that no end of the run falls between.
int put_in_place(ResultFile& file, const char* name) {
  SignalsHeld held;
  if (!file.named) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.fd);
    int error = EEXIST;
    for (int32_t k = 0; k < kNameTries && error == EEXIST; ++k) {
      temp_name_for(k, file.temp_name, sizeof file.temp_name);
      error =
          ::linkat(AT_FDCWD, path, AT_FDCWD, file.temp_name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error != 0) return error;
  }
  if (std::rename(file.temp_name, name) != 0) {
    const int error = errno;
    if (!file.named) ::unlink(file.temp_name);
    return error;
  }
  g_temp_armed = 0;
  file.named = false;
  return 0;
}

int sync_folder() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Some file systems cannot sync a folder; that is no failure of the run.
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

const char* error_text(int error, char* buffer, int32_t size) {
  return strerror_result(strerror_r(error, buffer, static_cast<size_t>(size)), buffer);
}

void result_file_name(int64_t decimals, char* name, int32_t size) {
  std::snprintf(name, static_cast<size_t>(size), "pi%" PRId64 ".txt", decimals);
}

int64_t result_file_bytes(int64_t decimals) {
  // "3.", two line ends, the decimals, a blank after every group of ten that neither
  // ends a line nor is the last, a line end after every full line of five groups and
  // one more after every twenty such lines, the line end after the last digit, and "e0"
  // with its line end.
  if (decimals <= 0) return 8;
  const int64_t groups = (decimals + 9) / 10;
  const int64_t full_lines = decimals / 50;
  const int64_t blanks = groups - full_lines - (decimals % 50 != 0 ? 1 : 0);
  return 4 + decimals + blanks + full_lines + full_lines / 20 + 1 + 3;
}

#ifdef AGMPI_TEST_HOOKS
TempKind run_temp_kind() {
  return std::getenv("AGMPI_TEST_NAMED_TEMP") != nullptr ? TempKind::kNamed
                                                         : TempKind::kUnnamedIfPossible;
}
#else
TempKind run_temp_kind() {
  return TempKind::kUnnamedIfPossible;
}
#endif

bool create_result_file(TempKind kind, ResultFile& file, FILE* err) {
  file.fd = -1;
  file.named = false;
  file.temp_name[0] = '\0';
  if (kind == TempKind::kUnnamedIfPossible) {
    const int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // The unnamed file gets its name through /proc at the end; without /proc (a bare
    // chroot) only a named file can be renamed into place.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (fd >= 0 && ::access(path, F_OK) == 0) {
      file.fd = fd;
      return true;
    }
    if (fd >= 0) {
      ::close(fd);
      return create_named(file, err);
    }
    // A kernel without O_TMPFILE opens the folder itself and refuses it for writing;
    // a file system without it says so. Both take the named file.
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
      report(err, "create the result file in this folder", "", folder_error(errno));
      return false;
    }
  }
  return create_named(file, err);
}

bool reserve_result_file(ResultFile& file, int64_t bytes, FILE* err) {
  const int error = ::posix_fallocate(file.fd, 0, static_cast<off_t>(bytes));
  // Where the file system cannot reserve, the writes themselves find out.
  if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
    discard_result_file(file);
    char what[96];
    std::snprintf(what, sizeof what, "reserve %" PRId64 " bytes for the result file", bytes);
    report(err, what, "", error);
    return false;
  }
  signal_at("reserve");
  return true;
}

bool write_result_file(ResultFile& file, int64_t decimals, const char* text, FILE* out, FILE* err) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  std::fprintf(out, "writing %s...\n", name);
  std::fflush(out);

  static_assert(sizeof(FileWriter) < 80 * 1024, "the writer lives on the stack");
  FileWriter w;
  w.fd = file.fd;
  w.error = 0;
  w.flushed_once = false;
  w.used = 0;
  w.total = 0;
  lay_out_result_text(text, [&w](char c) { put(w, c); });
  flush(w);
  int error = w.error;
  // The reservation may exceed the text; fsync reports the write errors that the file
  // system defers until the data reach the disk.
  if (error == 0 && ::ftruncate(file.fd, static_cast<off_t>(w.total)) != 0) error = errno;
  if (error == 0 && ::fsync(file.fd) != 0) error = errno;
  signal_at("sync");
  if (error == 0) error = put_in_place(file, name);
  if (error != 0) {
    discard_result_file(file);
    std::fflush(out);
    report(err, "write the result file ", name, error);
    return false;
  }
  ::close(file.fd);
  file.fd = -1;
  signal_at("renamed");
  error = sync_folder();
  if (error != 0) {
    std::fflush(out);
    report(err, "sync the folder of the result file ", name, error);
    return false;
  }
  return true;
}

void discard_result_file(ResultFile& file) {
  if (file.fd < 0) return;
  {
    SignalsHeld held;
    if (file.named) ::unlink(file.temp_name);
    g_temp_armed = 0;
    file.named = false;
  }
  ::close(file.fd);
  file.fd = -1;
}

}  // namespace agmpi
