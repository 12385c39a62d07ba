// The result file. The run creates a temporary file in the current folder before it
// computes anything and reserves the file's size in it, so that a folder it cannot
// write to, a full disk, a file-size limit or a folder or unreplaceable file standing
// under the result's name is reported before the work rather than after it. At the end
// the text goes into that file, is synced, and the file is renamed over
// "pi<decimals>.txt" and the folder synced: until the rename an existing result of that
// name stays untouched, and after it the new file stands complete.
//
// The temporary file is unnamed where the file system allows (O_TMPFILE): it then
// vanishes with the process however the run ends, and is linked under a name only for
// the rename. Elsewhere it is a named file, which every failure removes. The signals
// that end a run (kEndSignals) get a handler that removes a named or linked temporary
// file before the signal ends the process with its usual status, and they are held back
// in every thread across the rename, so that no end of the run falls between the link
// and the rename. Only a kill that no handler sees (SIGKILL) can leave a named file.
//
// The file's descriptor is 3 or above: with stdin, stdout or stderr closed, a new
// descriptor would otherwise take that number and the progress lines would go into the
// file.
//
// The writer's blocks live in a buffer of the run that is free at writing time, so the
// writer adds neither heap nor stack that grows with its block.
#include "driver/result_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace agmpi {

namespace {

// The program's one piece of global state. A signal handler is given nothing but the
// signal's number, so the name of a temporary file that it must remove, and whether
// there is one, can reach it only from here. They change only while the end signals are
// held back.
volatile sig_atomic_t g_temp_armed = 0;
char g_temp_name[sizeof ResultFile::temp_name];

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

// A signal the process was started ignoring (nohup's SIGHUP) stays ignored.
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

// Arms the handler with the temporary file's name, or disarms it (name null). Only
// ever called with the end signals held back.
void arm_handler(const char* name) {
  if (name == nullptr) {
    g_temp_armed = 0;
    return;
  }
  std::memcpy(g_temp_name, name, sizeof g_temp_name);
  g_temp_armed = 1;
}

#ifdef AGMPI_TEST_HOOKS
// A test build of the program can stop itself by a signal at a named point of the
// file's life ("write:15" in AGMPI_TEST_SIGNAL_AT) and can be made to use a named
// temporary file, so that the tests see what each point leaves behind without racing
// the program. It can also wait inside the held rename window (AGMPI_TEST_PAUSE_IN_WINDOW
// names a marker file, which it creates with its process id and waits, at most 30 s,
// for the test to remove), so that a test can send a signal from outside the process
// exactly there. The release program has none of this.
void signal_at(const char* point) {
  const char* at = std::getenv("AGMPI_TEST_SIGNAL_AT");
  const size_t length = std::strlen(point);
  if (at != nullptr && std::strncmp(at, point, length) == 0 && at[length] == ':') {
    ::raise(std::atoi(at + length + 1));
  }
}

void pause_in_window() {
  const char* marker = std::getenv("AGMPI_TEST_PAUSE_IN_WINDOW");
  if (marker == nullptr) return;
  char temp[4096];
  std::snprintf(temp, sizeof temp, "%s.new", marker);
  FILE* f = std::fopen(temp, "w");
  if (f == nullptr) return;
  std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
  std::fclose(f);
  std::rename(temp, marker);
  const struct timespec tick = {0, 10'000'000};
  for (int i = 0; i < 3000 && ::access(marker, F_OK) == 0; ++i) ::nanosleep(&tick, nullptr);
}
#else
void signal_at(const char*) {}
void pause_in_window() {}
#endif

// Moves a new descriptor above stdin, stdout and stderr; -1 (errno set) on failure,
// with fd closed.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return high;
}

struct FileWriter {
  int fd;
  int error;  // errno of the first failure, 0 while all is well
  bool flushed_once;
  char* buffer;
  size_t room;
  size_t used;
  int64_t total;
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
  if (w.used == w.room) flush(w);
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
  int error = EEXIST;
  for (int32_t k = 0; k < kNameTries && error == EEXIST; ++k) {
    EndSignalsHeld held;
    temp_name_for(k, file.temp_name, sizeof file.temp_name);
    const int fd = above_stdio(::open(file.temp_name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
    if (fd >= 0) {
      arm_handler(file.temp_name);
      file.fd = fd;
      file.named = true;
      return true;
    }
    error = errno;
    // A descriptor that could not be moved up leaves a file behind.
    if (error != EEXIST) ::unlink(file.temp_name);
  }
  report(err, "create the result file in this folder", "", folder_error(error));
  file.temp_name[0] = '\0';
  return false;
}

// Links the unnamed file under a temporary name and renames that over name, or renames
// the named one. The end signals are held back in this thread, and the workers never
// take them, so no end of the run falls between the link and the rename; a signal that
// comes meanwhile ends the run right after, with the file in place.
int put_in_place(ResultFile& file, const char* name) {
  EndSignalsHeld held;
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
    arm_handler(file.temp_name);
  }
  pause_in_window();
  if (std::rename(file.temp_name, name) != 0) {
    const int error = errno;
    if (!file.named) ::unlink(file.temp_name);
    arm_handler(file.named ? file.temp_name : nullptr);
    return error;
  }
  arm_handler(nullptr);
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

// Reads the file back in blocks of room, one character at a time.
struct FileReader {
  int fd;
  int error;
  char* buffer;
  size_t room;
  size_t used;
  size_t at;
  int64_t offset;
};

// The next character of the file, or -1 at its end or on an error.
int next_char(FileReader& r) {
  if (r.at == r.used) {
    ssize_t k;
    do {
      k = ::pread(r.fd, r.buffer, r.room, static_cast<off_t>(r.offset));
    } while (k < 0 && errno == EINTR);
    if (k <= 0) {
      if (k < 0) r.error = errno;
      return -1;
    }
    r.used = static_cast<size_t>(k);
    r.at = 0;
    r.offset += k;
  }
  return static_cast<unsigned char>(r.buffer[r.at++]);
}

}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &saved);
}

EndSignalsHeld::~EndSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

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
  install_end_handlers();
  if (kind == TempKind::kUnnamedIfPossible) {
    const int fd = above_stdio(::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    const int open_error = errno;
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
    if (open_error != EISDIR && open_error != EOPNOTSUPP && open_error != EINVAL) {
      report(err, "create the result file in this folder", "", folder_error(open_error));
      return false;
    }
  }
  return create_named(file, err);
}

bool result_name_free(int64_t decimals, FILE* err) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  struct statx st {};
  if (::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) return true;
  int error = 0;
  if (S_ISDIR(st.stx_mode)) {
    error = EISDIR;
  } else if ((st.stx_attributes_mask & st.stx_attributes &
              (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
    // A rename cannot replace an immutable or append-only file, not even for root.
    error = EPERM;
  }
  if (error == 0) return true;
  report(err, "replace ", name, error);
  return false;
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

bool fill_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                      FILE* err) {
  FileWriter w{file.fd, 0, false, room.bytes, static_cast<size_t>(room.size), 0, 0};
  if (::lseek(file.fd, 0, SEEK_SET) != 0) w.error = errno;
  lay_out_result_text(text, [&w](char c) { put(w, c); });
  flush(w);
  int error = w.error;
  // The reservation may exceed the text; fsync reports the write errors that the file
  // system defers until the data reach the disk.
  if (error == 0 && ::ftruncate(file.fd, static_cast<off_t>(w.total)) != 0) error = errno;
  if (error == 0 && ::fsync(file.fd) != 0) error = errno;
  signal_at("sync");
  if (error == 0) return true;
  char name[40];
  result_file_name(decimals, name, sizeof name);
  discard_result_file(file);
  report(err, "write the result file ", name, error);
  return false;
}

int64_t first_differing_decimal(const ResultFile& file, const char* text, WriteRoom room,
                                int& error) {
  FileReader r{file.fd, 0, room.bytes, static_cast<size_t>(room.size), 0, 0, 0};
  int64_t position = 0;  // decimals compared so far; the digit before the point is 0
  bool after_point = false;
  int64_t differs = -1;
  lay_out_result_text(text, [&](char c) {
    if (differs >= 0) return;
    const bool digit = c >= '0' && c <= '9';
    if (digit && after_point) ++position;
    if (c == '.') after_point = true;
    if (next_char(r) != static_cast<unsigned char>(c)) differs = position;
  });
  if (differs < 0 && next_char(r) != -1) differs = position + 1;
  error = r.error;
  return differs;
}

bool commit_result_file(ResultFile& file, int64_t decimals, FILE* out, FILE* err) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  const int error = put_in_place(file, name);
  if (error != 0) {
    discard_result_file(file);
    std::fflush(out);
    report(err, "write the result file ", name, error);
    return false;
  }
  ::close(file.fd);
  file.fd = -1;
  signal_at("renamed");
  // The file stands complete under its name; a folder that cannot be synced (one the
  // run may write but not read) only leaves the rename less sure to survive a crash.
  const int sync_error = sync_folder();
  if (sync_error != 0) {
    std::fflush(out);
    char reason[128];
    std::fprintf(err, "agmpi: warning: cannot sync the folder of %s: %s; the file is complete\n",
                 name, error_text(sync_error, reason, sizeof reason));
  }
  return true;
}

void print_writing_line(int64_t decimals, FILE* out) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  std::fprintf(out, "writing %s...\n", name);
  std::fflush(out);
}

bool write_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                       FILE* out, FILE* err) {
  print_writing_line(decimals, out);
  if (!fill_result_file(file, decimals, text, room, err)) {
    std::fflush(out);
    return false;
  }
  return commit_result_file(file, decimals, out, err);
}

void discard_result_file(ResultFile& file) {
  if (file.fd < 0) return;
  {
    EndSignalsHeld held;
    if (file.named) ::unlink(file.temp_name);
    arm_handler(nullptr);
    file.named = false;
  }
  ::close(file.fd);
  file.fd = -1;
}

}  // namespace agmpi
