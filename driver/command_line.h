// The digit count, the prompted answer and the command line: the options, the worker
// count and the texts of --help and --version.
#pragma once

#include <cstdint>
#include <cstdio>

namespace agmpi {

constexpr int32_t kMaxDigits = INT32_MAX;

enum class CountError {
  kNone,
  kEmpty,       // nothing but blanks
  kNotANumber,  // anything but blanks, one optional '+' and decimal digits
  kNegative,    // a '-' and decimal digits
  kOutOfRange,  // a number outside 1 .. kMaxDigits
};

// A digit count as given: blanks (space, tab) around it, one optional '+', decimal
// digits, a value from 1 to kMaxDigits. Sets digits only when it returns kNone.
CountError parse_digit_count(const char* text, int32_t& digits);
// What is wrong with such a count, for "agmpi: <this> '<text>'; ...".
const char* count_error_text(CountError error);

// The longest line the prompt takes as an answer, and the most read_answer_line reads
// of any line: a count with blanks around it fits many times over, and input that never
// ends a line (/dev/zero, a runaway pipe) is read no further than one character past it.
constexpr int32_t kMaxAnswerLength = 4096;

// Reads one line from in, its end included, and keeps up to size - 1 of its characters
// in line (zero-terminated; a CR before the line end is dropped). A line of more than
// kMaxAnswerLength characters is read only as far as its first kMaxAnswerLength + 1,
// and the rest stays unread. too_long tells that line did not get the whole line (its
// room or that bound cut it), has_nul that a NUL was among the characters read. The end
// of input ends the line, and so does a read that fails (a closed descriptor, EBADF);
// false when the line ends before a character is read.
bool read_answer_line(FILE* in, char* line, int32_t size, bool& too_long, bool& has_nul);
// The same for a reader that takes any line, NULs included (the wait for RETURN).
bool read_answer_line(FILE* in, char* line, int32_t size, bool& too_long);

// An option of the command line: a short name ('\0' for none), a long name (null for
// none) and whether it takes a value (-t N, -tN, --threads N, --threads=N).
struct OptionRow {
  char short_name;
  const char* long_name;
  bool takes_value;
};

constexpr int32_t kMaxOptions = 8;

// The most characters of a word that a message quotes; a longer word is cut there and
// followed by "...", never inside a UTF-8 character.
constexpr int32_t kMaxQuotedLength = 40;

// What the parser found: which options were given (the last value of each) and the
// operand, null when there is none.
struct ParsedArgs {
  bool given[kMaxOptions];
  const char* value[kMaxOptions];
  const char* operand;
};

// Parses OPTION... [OPERAND]: options come first, "--" ends them, a word of '-'s and
// digits (with a digit) is an operand, not an option, and at most one operand may
// follow. On failure returns false with the first mistake in error, as "<what was
// wrong> '<word>'; <what is accepted>" (accepted names the options of rows, or says
// that options go before the operand), the word quoted as kMaxQuotedLength says. The
// words after a mistake, and an option after the operand, are still read for the
// options they give, so that the caller can let one of them (--help) answer whatever
// else the words say.
bool parse_arguments(int argc, const char* const* argv, const OptionRow* rows, int32_t row_count,
                     ParsedArgs& parsed, char* error, int32_t error_size);

enum class RunAction { kRun, kPrompt, kHelp, kVersion, kUsageError };

// The worker threads a run may be given (-t N): every value up to this many is honoured
// exactly, so that a test can run with more workers than cores.
constexpr int32_t kMaxThreads = 1024;

// The program's command line: the action it asks for, the digit count for kRun, the
// message for kUsageError, and the worker count of -t (0 when it is not given).
struct CommandLine {
  RunAction action;
  int32_t digits;
  char error[256];
  int32_t threads = 0;
  bool verify = false;  // --verify: a second computation at another length must agree
};

// --help and --version, given anywhere among the options (after DIGITS too), answer
// whatever the other words are.
CommandLine read_command_line(int argc, const char* const* argv);
// The prompted answer, by the same rules as the operand; kUsageError for an empty line,
// a line with a NUL, a line longer than kMaxAnswerLength and the end of input.
CommandLine read_prompted_count(FILE* in);

// The text of --help but its last line, the status of a run ended from outside, which
// end_status_help (platform_file.h) gives for this system; the usage line printed after a
// usage error.
const char* help_text();
constexpr const char* kUsageLine = "usage: agmpi [OPTION]... [DIGITS]";
constexpr const char* kVersionText = "agmpi ver. LG1.1.2-MP1.5.2a.memsave";

}  // namespace agmpi
