// The result file's life on Windows.
//
// The temporary file is a named file in the current folder, made with a delete
// disposition (FileDispositionInfo) so that the system removes it when its last handle
// closes, which a process's end does however it comes about, a kill from the Task
// Manager included. The disposition is cleared just before the move over the result's
// name (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) and set
// again if the move fails; the handle allows FILE_SHARE_DELETE, which the move and the
// removal by name need while it stays open. Where a file system refuses the disposition
// the file is still removed by every failure and by the console handler, but a kill no
// handler sees leaves it. A test build may ask for that kind (TempKind::kNamed).
//
// Ctrl-C, Ctrl-Break, the console window closing, a logoff and a shutdown reach the
// process as console events, on a thread that the system starts for the handler. The
// handler waits while the main thread holds the events back (EndSignalsHeld), removes an
// armed temporary file and ends the process with STATUS_CONTROL_C_EXIT, the status that
// Windows gives a console program ended so. It ends it by TerminateProcess: ExitProcess
// would run the C library's exit on this thread while the main thread may hold a lock of
// stdio.
//
// The file is written by WriteFile, byte for byte: line ends stay "\n", and the file
// equals the one Linux writes. Handles are never inherited by a child, and a handle is
// no number that stdin, stdout or stderr could take, so nothing like Linux's care for
// descriptors 0 to 2 is needed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/platform_file.h"

namespace agmpi {

namespace {

// The program's one piece of global state. The console handler is given nothing but the
// event, so the name of the temporary file that it must remove, whether there is one,
// and the hold that keeps it waiting can reach it only from here. The name and the flag
// change only under the hold.
SRWLOCK g_hold = SRWLOCK_INIT;
bool g_handler_installed = false;
bool g_temp_armed = false;
wchar_t g_temp_name[sizeof ResultFile::temp_name];

BOOL WINAPI on_console_event(DWORD event) {
  for (int e : kEndSignals) {
    if (static_cast<DWORD>(e) == event) end_run_by(e);
  }
  return FALSE;
}

void install_end_handler() {
  EndSignalsHeld held;
  if (!g_handler_installed) g_handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The names are the program's own, in ASCII.
void widen(const char* name, wchar_t* wide, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  wide[i] = L'\0';
}

// Arms the handler with the temporary file's name, or disarms it (name null). Only ever
// called under the hold.
void arm_handler(const char* name) {
  g_temp_armed = name != nullptr;
  if (name != nullptr) widen(name, g_temp_name, sizeof g_temp_name / sizeof g_temp_name[0]);
}

HANDLE handle_of(const ResultFile& file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

int last_error() {
  return static_cast<int>(GetLastError());
}

bool set_delete_disposition(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The name of the k-th try for a temporary file of this process.
void temp_name_for(int32_t k, char* name, size_t size) {
  std::snprintf(name, size, "agmpi-%lu-%" PRId32 ".tmp",
                static_cast<unsigned long>(GetCurrentProcessId()), k);
}

constexpr int32_t kNameTries = 100;

// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers lack.
constexpr int kErrorIsFolder = 336;

}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  AcquireSRWLockExclusive(&g_hold);
}

EndSignalsHeld::~EndSignalsHeld() {
  ReleaseSRWLockExclusive(&g_hold);
}

void end_run_by(int) {
  AcquireSRWLockExclusive(&g_hold);
  // The handle is open with FILE_SHARE_DELETE, so the name goes now or, at the latest,
  // when the process's end closes the handle.
  if (g_temp_armed) DeleteFileW(g_temp_name);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

int file_create_temp(TempKind kind, ResultFile& file) {
  file = ResultFile{};
  install_end_handler();
  DWORD error = ERROR_FILE_EXISTS;
  for (int32_t k = 0;
       k < kNameTries && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++k) {
    EndSignalsHeld held;
    temp_name_for(k, file.temp_name, sizeof file.temp_name);
    wchar_t wide[sizeof file.temp_name];
    widen(file.temp_name, wide, sizeof file.temp_name);
    const HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.handle = reinterpret_cast<intptr_t>(h);
      file.named = true;
      file.vanishes = kind == TempKind::kUnnamedIfPossible && set_delete_disposition(h, true);
      arm_handler(file.temp_name);
      return 0;
    }
    error = GetLastError();
  }
  file.temp_name[0] = '\0';
  return static_cast<int>(error);
}

int file_name_blocked(const char* name) {
  wchar_t wide[64];
  widen(name, wide, sizeof wide / sizeof wide[0]);
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kErrorIsFolder;
  // A move cannot replace a read-only file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_FILE_READ_ONLY;
  return 0;
}

int file_reserve(ResultFile& file, int64_t bytes) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = bytes;
  if (SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &info, sizeof info) != 0) {
    return 0;
  }
  const int error = last_error();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION && error != ERROR_CALL_NOT_IMPLEMENTED) {
    return error;
  }
  // Where the file system cannot reserve (Wine cannot at all), the room the folder's
  // volume has for this user tells a full disk before the work; a disk that fills
  // meanwhile shows at the writes.
  ULARGE_INTEGER free_to_caller{};
  if (GetDiskFreeSpaceExW(L".", &free_to_caller, nullptr, nullptr) != 0 &&
      free_to_caller.QuadPart < static_cast<uint64_t>(bytes)) {
    return ERROR_DISK_FULL;
  }
  return 0;
}

int file_rewind(ResultFile& file) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) != 0 ? 0 : last_error();
}

int file_write(ResultFile& file, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD part = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    DWORD written = 0;
    if (WriteFile(handle_of(file), bytes + done, part, &written, nullptr) == 0) return last_error();
    done += written;
  }
  return 0;
}

int file_finish(ResultFile& file, int64_t bytes) {
  LARGE_INTEGER end{};
  end.QuadPart = bytes;
  if (SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) == 0) return last_error();
  if (SetEndOfFile(handle_of(file)) == 0) return last_error();
  // Reports the write errors that the cache defers until the data reach the disk.
  return FlushFileBuffers(handle_of(file)) != 0 ? 0 : last_error();
}

int64_t file_read_at(const ResultFile& file, int64_t offset, char* buffer, size_t room,
                     int& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD part = static_cast<DWORD>(std::min<size_t>(room, size_t{1} << 30));
  if (ReadFile(handle_of(file), buffer, part, &got, &at) != 0) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  error = last_error();
  return -1;
}

int file_put_in_place(ResultFile& file, const char* name) {
  EndSignalsHeld held;
  if (file.vanishes && !set_delete_disposition(handle_of(file), false)) return last_error();
  pause_in_window_for_test();
  wchar_t from[sizeof file.temp_name];
  wchar_t to[64];
  widen(file.temp_name, from, sizeof file.temp_name);
  widen(name, to, sizeof to / sizeof to[0]);
  if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    const int error = last_error();
    if (file.vanishes) set_delete_disposition(handle_of(file), true);
    return error;
  }
  arm_handler(nullptr);
  file.named = false;
  file.vanishes = false;
  return 0;
}

int file_sync_folder() {
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
  return 0;
}

void file_close(ResultFile& file) {
  CloseHandle(handle_of(file));
  file.handle = kNoFile;
}

void file_discard(ResultFile& file) {
  if (file.handle == kNoFile) return;
  bool remove_by_name = false;
  {
    EndSignalsHeld held;
    if (file.named) remove_by_name = !set_delete_disposition(handle_of(file), true);
    arm_handler(nullptr);
    file.named = false;
    file.vanishes = false;
  }
  file_close(file);
  if (remove_by_name) {
    wchar_t wide[sizeof file.temp_name];
    widen(file.temp_name, wide, sizeof file.temp_name);
    DeleteFileW(wide);
  }
}

const char* error_text(int error, char* buffer, int32_t size) {
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(size), nullptr);
  if (length == 0) {
    // The two codes that file_name_blocked gives itself, in Windows' words, where the
    // system has no text for them (Wine has none).
    const char* known = error == kErrorIsFolder ? "An operation is not supported on a directory"
                        : error == ERROR_FILE_READ_ONLY ? "The specified file is read only"
                                                        : nullptr;
    if (known != nullptr) {
      std::snprintf(buffer, static_cast<size_t>(size), "%s", known);
    } else {
      std::snprintf(buffer, static_cast<size_t>(size), "system error %d", error);
    }
    return buffer;
  }
  // The system's messages end in a period and a line end; the program's lines put the
  // reason last, without either.
  size_t end = length;
  while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n' || buffer[end - 1] == ' ' ||
                     buffer[end - 1] == '.')) {
    --end;
  }
  buffer[end] = '\0';
  return buffer;
}

const char* errno_text(int error, char* buffer, int32_t size) {
  if (strerror_s(buffer, static_cast<size_t>(size), error) != 0) {
    std::snprintf(buffer, static_cast<size_t>(size), "error %d", error);
  }
  return buffer;
}

void prepare_program_streams() {
  // The C runtime takes line buffering for full buffering, so stdout goes unbuffered:
  // each line then reaches a redirected stdout, or a pipe, when it is printed. SIGPIPE
  // and SIGXFSZ do not exist here: a closed pipe and a full disk are failed writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

const char* end_status_help() {
  return "  0xC000013A  ended by Ctrl-C, Ctrl-Break or the console window closing\n";
}

void raise_end_event(int event) {
  end_run_by(event);
}

long current_process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

}  // namespace agmpi
