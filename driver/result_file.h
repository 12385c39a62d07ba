// The result file: its layout, its name and size, and the temporary file that becomes it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/platform_file.h"

namespace agmpi {

// Lays out a mantissa text "d.ddd...e<exp>": the first digit and the point on a line of
// their own and a blank line, then the decimals in groups of ten, five groups to a
// line, a blank line after every twenty lines, a line end, and last the exponent line.
// put_run(p, count) receives the characters in order, in runs of count >= 1 characters
// from p: the decimals straight from the text, at most a group at a time, and the
// separators between them; '\n' is a line end. A full line and a full block end as soon
// as their last group does; the blank between two groups is written only when another
// decimal follows, so that no line ends in a blank whatever the count.
template <class PutRun>
void lay_out_result_runs(const char* text, PutRun&& put_run) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  int32_t in_group = 0;
  int32_t in_line = 0;
  int32_t in_block = 0;
  bool blank_due = false;
  const char* p = text;
  while (*p != '\0' && *p != 'e') {
    if (!is_digit(*p)) {
      put_run(p, 1);
      put_run("\n\n", 2);
      ++p;
      in_group = in_line = in_block = 0;
      blank_due = false;
      continue;
    }
    int32_t k = 1;
    while (in_group + k < 10 && is_digit(p[k])) ++k;
    if (blank_due) put_run(" ", 1);
    blank_due = false;
    put_run(p, k);
    p += k;
    in_group += k;
    if (in_group < 10) continue;
    in_group = 0;
    if (++in_line < 5) {
      blank_due = true;
      continue;
    }
    in_line = 0;
    if (++in_block == 20) {
      put_run("\n\n", 2);
      in_block = 0;
    } else {
      put_run("\n", 1);
    }
  }
  put_run("\n", 1);
  const char* exponent = p;
  while (*p != '\0') ++p;
  if (p > exponent) put_run(exponent, static_cast<int32_t>(p - exponent));
  put_run("\n", 1);
}

// The same layout one character at a time: put(c) receives every character.
template <class Put>
void lay_out_result_text(const char* text, Put&& put) {
  lay_out_result_runs(text, [&put](const char* run, int32_t count) {
    for (int32_t i = 0; i < count; ++i) put(run[i]);
  });
}

// "pi<decimals>.txt", named after the decimals the file holds.
void result_file_name(int64_t decimals, char* name, int32_t size);
// The bytes of the laid-out file for a count of decimals with the exponent "e0".
int64_t result_file_bytes(int64_t decimals);

// The temporary file a run writes its result into (ResultFile, platform_file.h). It is
// created in the current folder before the computation, so that a folder the run cannot
// write to is known before any work is done, and moved over the result's name only once
// it is complete and on disk. Until then every end of the run removes it: a file the
// system removes with the process (O_TMPFILE on Linux, a delete disposition on Windows)
// vanishes however the run ends; a named one is removed by discard_result_file or, on
// one of kEndSignals, by a handler.
// Room the writer and the reader of the file may use for their blocks: storage of a
// run buffer that is free at the time. Any size from 1 byte on works.
struct WriteRoom {
  char* bytes;
  int64_t size;
};

// The kind a run uses: unnamed where possible (a test build may ask for a named one).
TempKind run_temp_kind();
// Creates the temporary file and installs the handlers of the end signals. False, with the reason
// on err, when the folder cannot take it; nothing is then left behind.
bool create_result_file(TempKind kind, ResultFile& file, FILE* err);
// Whether "pi<decimals>.txt" can be replaced: false, with the reason on err, when a
// folder or an immutable or append-only file stands under that name.
bool result_name_free(int64_t decimals, FILE* err);
// Reserves bytes for the file where the file system can, so that a full disk or a
// file-size limit shows now rather than after the computation. False, with the reason
// on err, when the room cannot be had; the file is then discarded.
bool reserve_result_file(ResultFile& file, int64_t bytes, FILE* err);
// Writes the laid-out text into the temporary file from its start, cuts it to the
// text and syncs it. False, with what failed on err, when any of it fails; the file is
// then discarded.
bool fill_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                      FILE* err);
// Compares the file with the layout of text: -1 when they agree, else the position of
// the first decimal that differs (1 for the first after the point, 0 for the digit
// before it). error is the error code of a failed read, 0 otherwise.
int64_t first_differing_decimal(const ResultFile& file, const char* text, WriteRoom room,
                                int& error);
// Moves the filled file over "pi<decimals>.txt" and syncs the folder. False, with
// what failed on err, when the move fails; the temporary file is then gone and an
// existing result file untouched. A folder that cannot be synced is a warning on err.
bool commit_result_file(ResultFile& file, int64_t decimals, FILE* out, FILE* err);
// Prints "writing pi<decimals>.txt..." on out and flushes it.
void print_writing_line(int64_t decimals, FILE* out);
// Prints "writing <name>..." on out, then fill_result_file and commit_result_file.
bool write_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                       FILE* out, FILE* err);
// Closes and removes the temporary file, if one is open.
void discard_result_file(ResultFile& file);

}  // namespace agmpi
