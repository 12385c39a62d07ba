// The exit statuses of the program.
#pragma once

namespace agmpi {

// Exit statuses of the program. The same table stands in --help, the man page, the
// README and CONVENTIONS.md; a run killed by a signal ends with that signal's status.
constexpr int kExitOk = 0;              // a complete run, --help or --version
constexpr int kExitNoMemory = 1;        // the nine buffers or the worker pool cannot be had
constexpr int kExitUsage = 2;           // a bad count, option, thread count or AGMPI_ISA
constexpr int kExitFileNotWritten = 3;  // the folder or the result file cannot be written
constexpr int kExitUntrusted = 4;       // the result cannot be trusted; no file is written
constexpr int kExitStdoutFailed = 5;    // stdout failed while the result file is complete

}  // namespace agmpi
