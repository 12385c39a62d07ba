// The result file's life on Linux.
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

#include "driver/platform_file.h"

namespace agmpi {

namespace {

static_assert(sizeof(sigset_t) <= sizeof EndSignalsHeld::saved);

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

int fd_of(const ResultFile& file) {
  return static_cast<int>(file.handle);
}

// strerror_r comes in two kinds, the GNU one returning the text and the POSIX one
// filling the buffer; whichever the C library has picks its overload.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* strerror_result(const char* result, const char*) {
  return result;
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

int create_named(ResultFile& file) {
  int error = EEXIST;
  for (int32_t k = 0; k < kNameTries && error == EEXIST; ++k) {
    EndSignalsHeld held;
    temp_name_for(k, file.temp_name, sizeof file.temp_name);
    const int fd = above_stdio(::open(file.temp_name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
    if (fd >= 0) {
      arm_handler(file.temp_name);
      file.handle = fd;
      file.named = true;
      return 0;
    }
    error = errno;
    // A descriptor that could not be moved up leaves a file behind.
    if (error != EEXIST) ::unlink(file.temp_name);
  }
  file.temp_name[0] = '\0';
  return folder_error(error);
}

}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved));
}

EndSignalsHeld::~EndSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved), nullptr);
}

void end_run_by(int event) {
  remove_temp_file_and_end(event);
  // Reached only where the signal is blocked in this thread.
  std::_Exit(128 + event);
}

int file_create_temp(TempKind kind, ResultFile& file) {
  file = ResultFile{};
  install_end_handlers();
  if (kind == TempKind::kUnnamedIfPossible) {
    const int fd = above_stdio(::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    const int open_error = errno;
    // The unnamed file gets its name through /proc at the end; without /proc (a bare
    // chroot) only a named file can be renamed into place.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (fd >= 0 && ::access(path, F_OK) == 0) {
      file.handle = fd;
      file.vanishes = true;
      return 0;
    }
    if (fd >= 0) {
      ::close(fd);
      return create_named(file);
    }
    // A kernel without O_TMPFILE opens the folder itself and refuses it for writing;
    // a file system without it says so. Both take the named file.
    if (open_error != EISDIR && open_error != EOPNOTSUPP && open_error != EINVAL) {
      return folder_error(open_error);
    }
  }
  return create_named(file);
}

int file_name_blocked(const char* name) {
  struct statx st {};
  if (::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) return 0;
  if (S_ISDIR(st.stx_mode)) return EISDIR;
  // A rename cannot replace an immutable or append-only file, not even for root.
  if ((st.stx_attributes_mask & st.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) !=
      0) {
    return EPERM;
  }
  return 0;
}

int file_reserve(ResultFile& file, int64_t bytes) {
  const int error = ::posix_fallocate(fd_of(file), 0, static_cast<off_t>(bytes));
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL ? 0 : error;
}

int file_rewind(ResultFile& file) {
  return ::lseek(fd_of(file), 0, SEEK_SET) == 0 ? 0 : errno;
}

int file_write(ResultFile& file, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t k = ::write(fd_of(file), bytes + done, count - done);
    if (k < 0) {
      if (errno != EINTR) return errno;
    } else {
      done += static_cast<size_t>(k);
    }
  }
  return 0;
}

int file_finish(ResultFile& file, int64_t bytes) {
  // fsync reports the write errors that the file system defers until the data reach the
  // disk.
  if (::ftruncate(fd_of(file), static_cast<off_t>(bytes)) != 0) return errno;
  return ::fsync(fd_of(file)) == 0 ? 0 : errno;
}

int64_t file_read_at(const ResultFile& file, int64_t offset, char* buffer, size_t room,
                     int& error) {
  ssize_t k;
  do {
    k = ::pread(fd_of(file), buffer, room, static_cast<off_t>(offset));
  } while (k < 0 && errno == EINTR);
  if (k < 0) error = errno;
  return k;
}

// Links the unnamed file under a temporary name and renames that over name, or renames
// the named one. The end signals are held back in this thread, and the workers never
// take them, so no end of the run falls between the link and the rename; a signal that
// comes meanwhile ends the run right after, with the file in place.
int file_put_in_place(ResultFile& file, const char* name) {
  EndSignalsHeld held;
  if (!file.named) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_of(file));
    int error = EEXIST;
    for (int32_t k = 0; k < kNameTries && error == EEXIST; ++k) {
      temp_name_for(k, file.temp_name, sizeof file.temp_name);
      error =
          ::linkat(AT_FDCWD, path, AT_FDCWD, file.temp_name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error != 0) return error;
    arm_handler(file.temp_name);
  }
  pause_in_window_for_test();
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

int file_sync_folder() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Some file systems cannot sync a folder; that is no failure of the run.
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

void file_close(ResultFile& file) {
  ::close(fd_of(file));
  file.handle = kNoFile;
}

void file_discard(ResultFile& file) {
  if (file.handle == kNoFile) return;
  {
    EndSignalsHeld held;
    if (file.named) ::unlink(file.temp_name);
    arm_handler(nullptr);
    file.named = false;
  }
  file_close(file);
}

const char* error_text(int error, char* buffer, int32_t size) {
  return strerror_result(strerror_r(error, buffer, static_cast<size_t>(size)), buffer);
}

const char* errno_text(int error, char* buffer, int32_t size) {
  return error_text(error, buffer, size);
}

void prepare_program_streams() {
  // The run's lines are few, so line buffering costs nothing. The buffer outlives every
  // write to stdout.
  static char out_buffer[BUFSIZ];
  std::setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
  // A file-size limit is then an error that the result file reports (status 3) instead
  // of a signal that kills the run and leaves its temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed pipe on stdout is then a failed write, which the run reports at its end
  // (status 5) after it has written its file, instead of a signal that ends it.
  std::signal(SIGPIPE, SIG_IGN);
}

const char* end_status_help() {
  return "  killed by a signal: that signal's usual status (128 + its number in a shell)\n";
}

void raise_end_event(int event) {
  ::raise(event);
}

long current_process_id() {
  return static_cast<long>(::getpid());
}

}  // namespace agmpi
