// The result file's life on this system: the temporary file in the current folder, its
// writes and reads, its move over the result's name, and the ends of a run from outside
// that must remove it (signals on Linux, console events on Windows). result_file.cpp lays
// the text out and reports what failed; it reaches the system only through here, and
// platform_file_linux.cpp or platform_file_windows.cpp is the one source behind it.
//
// Every function that can fail returns an error code, 0 for success: an errno value on
// Linux, a system error code (GetLastError) on Windows; error_text gives its message.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace agmpi {

// kUnnamedIfPossible: a file that the system removes with the process however it ends,
// where the file system allows one (unnamed on Linux, with a delete disposition on
// Windows); kNamed: a plain named file, which a test build may ask for so that the tests
// see the handlers at work.
enum class TempKind { kUnnamedIfPossible, kNamed };

inline constexpr intptr_t kNoFile = -1;

// A default record is the state before a file is made, so that both systems start a file
// from ResultFile{}.
struct ResultFile {
  intptr_t handle = kNoFile;  // the descriptor (Linux) or HANDLE (Windows); kNoFile when none
  bool named = false;         // a name the end handler must remove stands in the folder
  bool vanishes = false;      // the system removes the file when the process ends, however
  char temp_name[48] = {};    // that name, or the name it is linked under at the end
};

#ifdef _WIN32
// The console events that end a run: Ctrl-C, Ctrl-Break, the console window closed, the
// user logging off and the system shutting down (CTRL_C_EVENT ... CTRL_SHUTDOWN_EVENT).
inline constexpr int kEndSignals[] = {0, 1, 2, 5, 6};
#else
// The signals that end a run, unless the process was started ignoring them. SIGPIPE is
// not among them: the program ignores it, so that a closed pipe is a failed stdout.
inline constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGALRM,   SIGTERM,
                                      SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
#endif

// Holds the end events back for its lifetime, so that no end of the run falls inside a
// step that must finish (the move into place) or leaves a name behind (a create). On
// Linux the calling thread blocks the end signals; threads started meanwhile inherit the
// block and keep it, so that only the main thread ever takes them. On Windows the
// console handler runs on a thread of its own and waits for the hold to end. Holds do
// not nest.
struct EndSignalsHeld {
  uint64_t saved[16];  // the thread's signal mask before the hold (Linux)
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

// What an end event does once no hold stands: removes the temporary file, if one is
// armed, and ends the process as that event ends it (by the signal, or with
// STATUS_CONTROL_C_EXIT). Never returns; the tests' way to an interruption.
[[noreturn]] void end_run_by(int event);

// Creates the temporary file (mode 0666 less the umask on Linux), opened for reading and
// writing and inherited by no child, and installs the end handlers.
int file_create_temp(TempKind kind, ResultFile& file);
// 0 when a file may be moved over name: none stands there, or one that the move can
// replace; else why not (a folder, an immutable, append-only or read-only file).
int file_name_blocked(const char* name);
// Reserves bytes on disk for the file; 0 also where the file system cannot reserve, since
// the writes find a full disk then.
int file_reserve(ResultFile& file, int64_t bytes);
// Writes from the file's start on; file_write writes all of bytes or fails.
int file_rewind(ResultFile& file);
int file_write(ResultFile& file, const char* bytes, size_t count);
// Cuts the file to bytes (a reservation may exceed the text) and flushes it to disk.
int file_finish(ResultFile& file, int64_t bytes);
// Reads up to room bytes at offset: the count read, 0 at the end, -1 with error set.
int64_t file_read_at(const ResultFile& file, int64_t offset, char* buffer, size_t room, int& error);
// Moves the finished file over name, durably, with the end events held back; a signal or
// event that comes meanwhile ends the run right after, with the file in place. On
// failure the temporary file stays for file_discard and an existing result is untouched.
int file_put_in_place(ResultFile& file, const char* name);
// Makes the move of the folder's entry durable where the system needs a step for it.
int file_sync_folder();
// Closes the file once it stands under its name.
void file_close(ResultFile& file);
// Closes and removes the temporary file, if one is open.
void file_discard(ResultFile& file);

// The message of an error code of these functions, and of a C library errno value
// (which on Windows is another set of numbers).
const char* error_text(int error, char* buffer, int32_t size);
const char* errno_text(int error, char* buffer, int32_t size);

// Sets stdout so that each progress line reaches it when printed, also when it is
// redirected, and, where the system has them, turns the signals of a file-size limit and
// of a closed pipe into failed writes. Called first by main.
void prepare_program_streams();

// The last line of --help's exit statuses: how a run ended from outside ends.
const char* end_status_help();

// An end event as if it came from outside: the signal raised (one the process ignores
// stays ignored) on Linux, the console handler's path on Windows. For the tests' build.
void raise_end_event(int event);
// The process's id, as the system names it.
long current_process_id();
// Where a test build waits inside the held move window (result_file.cpp); the release
// program does nothing there.
void pause_in_window_for_test();

}  // namespace agmpi
