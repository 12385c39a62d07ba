// The result file. The run creates a temporary file in the current folder before it
// computes anything and reserves the file's size in it, so that a folder it cannot
// write to, a full disk, a file-size limit or a folder or unreplaceable file standing
// under the result's name is reported before the work rather than after it. At the end
// the text goes into that file, is flushed to disk, and the file is moved over
// "pi<decimals>.txt" and the folder synced: until the move an existing result of that
// name stays untouched, and after it the new file stands complete. What the system does
// for each step, and for the ends of a run from outside, stands in platform_file.h.
//
// The writer's blocks live in a buffer of the run that is free at writing time, so the
// writer adds neither heap nor stack that grows with its block.
#include "driver/result_file.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/platform_file.h"

namespace agmpi {

namespace {

#ifdef AGMPI_TEST_HOOKS
// A test build of the program can stop itself by an end event at a named point of the
// file's life ("write:15" in AGMPI_TEST_SIGNAL_AT) and can be made to use a named
// temporary file, so that the tests see what each point leaves behind without racing
// the program. The release program has none of this.
void stop_for_test_at(const char* point) {
  const char* at = std::getenv("AGMPI_TEST_SIGNAL_AT");
  const size_t length = std::strlen(point);
  if (at != nullptr && std::strncmp(at, point, length) == 0 && at[length] == ':') {
    raise_end_event(std::atoi(at + length + 1));
  }
}
#else
void stop_for_test_at(const char*) {}
#endif

struct FileWriter {
  ResultFile& file;
  int error;  // the first failure's error code, 0 while all is well
  bool flushed_once;
  char* buffer;
  size_t room;
  size_t used;
  int64_t total;
};

void flush(FileWriter& w) {
  if (w.error == 0) w.error = file_write(w.file, w.buffer, w.used);
  w.total += static_cast<int64_t>(w.used);
  w.used = 0;
  if (!w.flushed_once) stop_for_test_at("write");
  w.flushed_once = true;
}

// Copies count characters from run into the blocks, flushing each block as it fills.
void put_run(FileWriter& w, const char* run, size_t count) {
  while (count > 0) {
    if (w.used == w.room) flush(w);
    const size_t part = std::min(count, w.room - w.used);
    std::memcpy(w.buffer + w.used, run, part);
    w.used += part;
    run += part;
    count -= part;
  }
}

void report(FILE* err, const char* what, const char* name, int error) {
  char reason[128];
  std::fprintf(err, "agmpi: cannot %s%s: %s\n", what, name,
               error_text(error, reason, sizeof reason));
}

// Reads the file back in blocks of room, one character at a time.
struct FileReader {
  const ResultFile& file;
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
    const int64_t k = file_read_at(r.file, r.offset, r.buffer, r.room, r.error);
    if (k <= 0) return -1;
    r.used = static_cast<size_t>(k);
    r.at = 0;
    r.offset += k;
  }
  return static_cast<unsigned char>(r.buffer[r.at++]);
}

}  // namespace

#ifdef AGMPI_TEST_HOOKS
// A test build can also wait inside the held move window (AGMPI_TEST_PAUSE_IN_WINDOW
// names a marker file, which it creates with its process id and waits, at most 30 s,
// for the test to remove), so that a test can send a signal from outside the process
// exactly there.
void pause_in_window_for_test() {
  const char* marker = std::getenv("AGMPI_TEST_PAUSE_IN_WINDOW");
  if (marker == nullptr) return;
  char temp[4096];
  std::snprintf(temp, sizeof temp, "%s.new", marker);
  FILE* f = std::fopen(temp, "wb");
  if (f == nullptr) return;
  std::fprintf(f, "%ld\n", current_process_id());
  std::fclose(f);
  std::remove(marker);
  std::rename(temp, marker);
  for (int i = 0; i < 3000; ++i) {
    FILE* still = std::fopen(marker, "rb");
    if (still == nullptr) break;
    std::fclose(still);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#else
void pause_in_window_for_test() {}
#endif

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
  const int error = file_create_temp(kind, file);
  if (error != 0) report(err, "create the result file in this folder", "", error);
  return error == 0;
}

bool result_name_free(int64_t decimals, FILE* err) {
  char name[40];
  result_file_name(decimals, name, sizeof name);
  const int error = file_name_blocked(name);
  if (error != 0) report(err, "replace ", name, error);
  return error == 0;
}

bool reserve_result_file(ResultFile& file, int64_t bytes, FILE* err) {
  const int error = file_reserve(file, bytes);
  if (error != 0) {
    discard_result_file(file);
    char what[96];
    std::snprintf(what, sizeof what, "reserve %" PRId64 " bytes for the result file", bytes);
    report(err, what, "", error);
    return false;
  }
  stop_for_test_at("reserve");
  return true;
}

bool fill_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                      FILE* err) {
  FileWriter w{file, file_rewind(file), false, room.bytes, static_cast<size_t>(room.size), 0, 0};
  lay_out_result_runs(
      text, [&w](const char* run, int32_t count) { put_run(w, run, static_cast<size_t>(count)); });
  flush(w);
  int error = w.error;
  if (error == 0) error = file_finish(file, w.total);
  stop_for_test_at("sync");
  if (error == 0) return true;
  char name[40];
  result_file_name(decimals, name, sizeof name);
  discard_result_file(file);
  report(err, "write the result file ", name, error);
  return false;
}

int64_t first_differing_decimal(const ResultFile& file, const char* text, WriteRoom room,
                                int& error) {
  FileReader r{file, 0, room.bytes, static_cast<size_t>(room.size), 0, 0, 0};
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
  const int error = file_put_in_place(file, name);
  if (error != 0) {
    discard_result_file(file);
    std::fflush(out);
    report(err, "write the result file ", name, error);
    return false;
  }
  file_close(file);
  stop_for_test_at("renamed");
  // The file stands complete under its name; a folder that cannot be synced (one the
  // run may write but not read) only leaves the rename less sure to survive a crash.
  const int sync_error = file_sync_folder();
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
  file_discard(file);
}

}  // namespace agmpi
