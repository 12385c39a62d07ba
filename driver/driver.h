// The program driver: the digit count and the sizes derived from it, the nine
// buffers of a run, the radix choice, the AGM computation of pi, the result file and
// the run itself. main() only hands its arguments and the console to run_program.
//
// Everything that grows with the run is allocated by allocate_buffers, once, before
// the computation; nothing here allocates afterwards.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "apnum/apnum.h"
#include "fftmul/fftmul.h"

namespace agmpi {

// Exit statuses of the program. The same table stands in --help, the man page, the
// README and CONVENTIONS.md; a run killed by a signal ends with that signal's status.
constexpr int kExitOk = 0;              // a complete run, --help or --version
constexpr int kExitNoMemory = 1;        // the nine buffers or the worker pool cannot be had
constexpr int kExitUsage = 2;           // a bad count, option, thread count or AGMPI_ISA
constexpr int kExitFileNotWritten = 3;  // the folder or the result file cannot be written
constexpr int kExitUntrusted = 4;       // the result cannot be trusted; no file is written
constexpr int kExitStdoutFailed = 5;    // stdout failed while the result file is complete

// ---- Digit count and command line ---------------------------------------------------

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
struct OptionSpec {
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
// wrong> '<word>'; <what is accepted>" (accepted names the options of specs, or says
// that options go before the operand), the word quoted as kMaxQuotedLength says. The
// words after a mistake, and an option after the operand, are still read for the
// options they give, so that the caller can let one of them (--help) answer whatever
// else the words say.
bool parse_arguments(int argc, const char* const* argv, const OptionSpec* specs, int32_t spec_count,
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

// The processors this process may run on (its affinity mask), from 1 to kMaxThreads:
// the worker count when -t is not given.
int32_t available_processors();

// The text of --help and the usage line printed after a usage error.
const char* help_text();
constexpr const char* kUsageLine = "usage: agmpi [OPTION]... [DIGITS]";
constexpr const char* kVersionText = "agmpi ver. LG1.1.2-MP1.5.2a.memsave";

// ---- Sizes --------------------------------------------------------------------------
//
// A run's length L (its nfft) is one of the transform lengths: a power of two from 2 on,
// or m 2^k with m = 3, 5 or 7 and 2^k >= 8 (the Newton steps halve their size three
// times below L and still need transform lengths). A run of length L computes
// L x digits_per_word decimals; for a count D it takes the smallest length whose
// decimals reach D + G, G the guard decimals, so that the D-th decimal can fail to be
// proven only when the sixteen decimals after it are all 9s or all 0s.

constexpr int32_t kLargestRunLength = 1 << 30;

// Whether L is a run length.
bool run_length_allowed(int64_t L);
// The smallest run length above L, or 0 when there is none up to kLargestRunLength.
int32_t next_run_length(int32_t L);
// The guard decimals for a run computing `computed` decimals: the digits of the error
// bound such a run can have (its final scale stays below the count it computes), plus 16.
int32_t guard_decimals(int64_t computed);
// Whether a run of length L with digits_per_word decimals a word reaches D + G.
bool length_reaches(int32_t L, int32_t digits_per_word, int32_t digits);
// The smallest run length that reaches D + G at digits_per_word; 0 when none does.
int32_t smallest_length_for(int32_t digits, int32_t digits_per_word);
// Decimals computed: nfft x digits_per_word (above 2^31 for the largest lengths).
int64_t result_digits_for(int32_t nfft, int32_t digits_per_word);

// ---- Buffers ------------------------------------------------------------------------

// The nine buffers of a run at n = nfft + 2. Each number is one block holding its
// record followed by its n words; each array is n + 2 doubles.
struct RunBuffers {
  ApNumber* num_a;
  ApNumber* num_b;
  ApNumber* num_t;
  ApNumber* num_d;
  ApNumber* num_w1;
  ApNumber* num_w2;
  FftArray arr_w1;
  FftArray arr_w2;
  FftArray arr_w3;
};

// An array's transforms start at element 1, so each array block begins kArrayLead
// doubles before a kArrayAlign-byte boundary: the transform region then starts on a
// cache line and no vector access of the FFT straddles two lines.
constexpr int64_t kArrayAlign = 64;
constexpr int64_t kArrayLead = 7;

// Bytes of one number block, of one array block and of all nine buffers for a given nfft.
int64_t number_block_bytes(int32_t n);
int64_t array_block_bytes(int32_t n);
int64_t run_buffer_bytes(int32_t nfft);
// Allocates the nine buffers in the order of the record: the numbers zeroed, the arrays
// not yet written (clear_arrays does that). On failure frees what it got, leaves every
// pointer null and returns false.
bool allocate_buffers(int32_t nfft, RunBuffers& buffers);
// Zeroes the three arrays, shared among the engine's workers: the first touch of their
// pages (three quarters of the run's memory) is then no longer one thread's work, which
// at 10^8 digits took half a second.
void clear_arrays(const Engine& engine, int32_t nfft, RunBuffers& buffers);
// Frees the buffers in the reverse order and nulls the pointers; null ones are skipped.
void release_buffers(RunBuffers& buffers);

// ---- Clock --------------------------------------------------------------------------

// Milliseconds of a monotonic clock.
int64_t clock_ms();
// (end - start) / 1000 seconds.
double seconds_between(int64_t start_ms, int64_t end_ms);

// ---- Radix choice -------------------------------------------------------------------

struct RadixChoice {
  int32_t radix;
  int32_t digits_per_word;
  double error_margin;
};

// The rule: from the self-test's round-off at radix 10, the margin
// e + 25 (nfft + 2) 2^-52, raised a hundredfold per tenfold radix while the raised
// margin stays below 0.4, up to radix 10000.
RadixChoice radix_for_error(int32_t nfft, double self_test_error);
// Runs the round-off self-test at length nfft in arr (left spent) and applies the rule.
RadixChoice radix_at_length(const Engine& engine, int32_t nfft, FftArray arr);
// The sizing report and the "calculating" line.
void print_sizing_report(int32_t nfft, const RadixChoice& choice, FILE* out);

// The length and radix of a run for a count of decimals.
constexpr int32_t kGlanceLength = 1 << 16;

struct SizeChoice {
  int32_t nfft;
  RadixChoice radix;
};

// The length of the probe array that choose_size needs for a count: the run length at
// which two decimals a word would reach the count. Every length choose_size tries lies
// at or below it, and its one array is smaller than the nine buffers of any of them.
int32_t probe_length_for(int32_t digits);
// The size rule: the self-test at the run lengths from the smallest that reaches the
// count at four decimals a word, in increasing order, up to probe_length; the first
// whose radix reaches the count, with more decimals than `beyond` (0, or what a run
// that could not prove the count computed), is the run's. probe holds arrays up to
// probe_length. A count that needs more than kGlanceLength x 16 words first tests a
// sixteenth of that length and starts where its radix could reach the count. When no
// length reaches it, the largest one tried (or, with none tried, the first that could
// reach it), which cannot prove the count.
SizeChoice choose_size(const Engine& engine, int32_t digits, int64_t beyond, int32_t probe_length,
                       FftArray probe);

// ---- Memory available to a run -----------------------------------------------------
//
// The least of three limits: the machine's physical memory, the memory limit of the
// process's cgroup (a container's), and the address-space limit (RLIMIT_AS) less what
// the process maps already and less the stacks of the worker threads the run will start.
// Under overcommit a run past the first two is killed halfway; past the third its
// buffers or a thread cannot be mapped. Each figure is 0 where it cannot be told.

enum class MemoryLimit {
  kNone,          // no limit can be told
  kMachine,       // the physical memory
  kContainer,     // the cgroup's memory.max (v2) or memory.limit_in_bytes (v1)
  kAddressSpace,  // what RLIMIT_AS leaves for the nine buffers
};

// What a run may have and which limit says so. bytes is 0 with kNone; with
// kAddressSpace it is 0 also when the mappings and the stacks take the whole limit.
struct MemoryAvailable {
  int64_t bytes;
  MemoryLimit limit;
};

// The cgroup a line of /proc/self/cgroup names: the path of "0::<path>" for v2, of a
// line whose controllers include memory for v1. False for any other line and for a path
// that does not fit size.
bool cgroup_path_of_line(const char* line, bool v2, char* path, int32_t size);
// The mount point a line of /proc/self/mounts gives a hierarchy: type cgroup2 for v2,
// type cgroup with the option memory for v1. The root comes out as "" so that
// "<mount point>/<path>" has one slash. False for any other line.
bool cgroup_mount_of_line(const char* line, bool v2, char* mount_point, int32_t size);
// The limit a memory.max or memory.limit_in_bytes holds; 0 for "max", for a value of
// 2^62 or more (v1 writes no limit as about 2^63) and for a text that is no number.
int64_t cgroup_limit_value(const char* text);
// The least limit of the process's cgroup and its ancestors, v2 and v1, 0 for none;
// root is a folder that stands for "/" ("" for the system itself): the lists come from
// <root>/proc/self/cgroup and <root>/proc/self/mounts, the limits from the hierarchies'
// mount points under root (by default /sys/fs/cgroup and /sys/fs/cgroup/memory).
int64_t cgroup_memory_limit(const char* root);
// The bytes that a field of /proc/self/statm gives: field 0 the pages mapped (VmSize),
// field 1 the pages resident (VmRSS); 0 for a text that is no number there.
int64_t statm_field_bytes(const char* statm, int32_t field, int64_t page_size);
// The address space each worker thread takes: the pool's std::threads get the C
// library's default stack, the stack limit (RLIMIT_STACK, 0 for unlimited; raised to
// 128 KiB, the least a thread gets) or 8 MiB without one, rounded up to a page, and a
// guard page.
int64_t thread_stack_bytes(int64_t stack_limit, int64_t page_size);
// What the C library's allocator maps beyond the bytes of the blocks a run asks for:
// the heap's top pad and the rounding of each block to pages.
int64_t allocator_slack_bytes(int64_t page_size);
// The address-space limit less mapped, the stacks of the threads - 1 threads a pool of
// threads workers starts and the allocator's slack; not below 0.
int64_t address_space_left(int64_t limit, int64_t mapped, int32_t threads, int64_t stack_bytes,
                           int64_t page_size);
// The least of count limits, kNone ones left out; the earlier one on a tie, {0, kNone}
// when every one is kNone.
MemoryAvailable least_memory(const MemoryAvailable* limits, int32_t count);
// Whether bytes fit what is available; always when nothing can be told.
bool memory_fits(const MemoryAvailable& available, int64_t bytes);
// The words before the bytes in "...; <this> A": "the machine has", "the container
// allows", "the address-space limit allows"; for kNone, with no bytes after them, "they
// cannot be had".
const char* memory_limit_text(MemoryLimit limit);
// What a run of threads workers may have for its nine buffers, now.
MemoryAvailable memory_available(int32_t threads);

// ---- The computation ----------------------------------------------------------------

enum class PiStatus {
  kOk,
  kNotConverged,        // a Newton schedule stalled, or the AGM did not settle
  kNegativeRoot,        // a square root of a negative number was asked for
  kZeroDenominator,     // the final quotient's denominator came out zero
  kTextBufferTooSmall,  // arr_w1 cannot hold the result text
  kUnproven,            // the error bound does not clear the decimals asked for
  kProductCheckFailed   // a product failed its check (engine.watch says which and how)
};

// Computes pi at n = nfft + 2 words in the given radix and leaves its mantissa text
// (count n - 1: the 3 and nfft words of decimals) in the storage of buffers.arr_w1, and
// the scale P of the last iteration, which bounds the error of the text's last words,
// in final_scale. The set-up stretch, which began at setup_start_ms, every iteration
// and the final phase are added to total_time. Prints "AGM iteration" and the progress
// lines on out. Where engine.watch is set, the run stops after the stretch in which a
// product fails its check.
PiStatus compute_pi(const Engine& engine, int32_t nfft, int32_t radix, int32_t digits_per_word,
                    const RunBuffers& buffers, int64_t setup_start_ms, double& total_time,
                    int32_t& final_scale, FILE* out);
// The text compute_pi leaves in arr_w1.
inline char* result_text(const RunBuffers& buffers) {
  return reinterpret_cast<char*>(buffers.arr_w1.el);
}
// What the failure is, for the message on stderr.
const char* pi_status_message(PiStatus status);

// ---- Proven decimals ----------------------------------------------------------------

// The bound on the error of compute_pi's text, in units of its last word, for the final
// scale P: 2 P + 16.
int64_t result_error_bound(int32_t final_scale);
// Whether a computed decimal text proves its first `digits` decimals: the value of the
// decimals after them, in units of the last one, lies at least error_bound away from
// both ends of its range, so that no error within the bound can carry into the decimals
// kept. decimals holds `computed` digits; error_bound is below 10^18.
bool decimals_proven(const char* decimals, int64_t computed, int64_t digits, int64_t error_bound);
// Cuts the mantissa text "d.ddd...e<exp>" after its first `count` decimals, in place,
// moving the exponent part up behind them.
void cut_decimals(char* text, int64_t count);
// Cuts compute_pi's text (nfft words of digits_per_word decimals) to its first `digits`
// decimals when the error bound of final_scale proves them; false (text untouched) when
// it does not.
bool keep_proven_decimals(int32_t nfft, int32_t digits_per_word, int32_t final_scale,
                          int32_t digits, char* text);

// ---- Result file --------------------------------------------------------------------

// Lays out a mantissa text "d.ddd...e<exp>": the first digit and the point on a line of
// their own and a blank line, then the decimals in groups of ten, five groups to a
// line, a blank line after every twenty lines, a line end, and last the exponent line.
// put(c) receives every character; '\n' is a line end. A full line and a full block end
// as soon as their last group does; the blank between two groups is written only when
// another decimal follows, so that no line ends in a blank whatever the count.
template <class Put>
void lay_out_result_text(const char* text, Put&& put) {
  int32_t in_group = 0;
  int32_t in_line = 0;
  int32_t in_block = 0;
  bool blank_due = false;
  const char* p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    const char c = *p;
    if (c < '0' || c > '9') {
      put(c);
      put('\n');
      put('\n');
      in_group = in_line = in_block = 0;
      blank_due = false;
      continue;
    }
    if (blank_due) put(' ');
    blank_due = false;
    put(c);
    if (++in_group < 10) continue;
    in_group = 0;
    if (++in_line < 5) {
      blank_due = true;
      continue;
    }
    put('\n');
    in_line = 0;
    if (++in_block == 20) {
      put('\n');
      in_block = 0;
    }
  }
  put('\n');
  for (; *p != '\0'; ++p) put(*p);
  put('\n');
}

// "pi<decimals>.txt", named after the decimals the file holds.
void result_file_name(int64_t decimals, char* name, int32_t size);
// The bytes of the laid-out file for a count of decimals with the exponent "e0".
int64_t result_file_bytes(int64_t decimals);

// The temporary file a run writes its result into. It is created in the current
// folder before the computation, so that a folder the run cannot write to is known
// before any work is done, and renamed over the result's name only once it is complete
// and on disk. Until then every end of the run removes it: an unnamed file (O_TMPFILE)
// vanishes with the process; a named one, where the file system has no unnamed files,
// is removed by discard_result_file or, on one of kEndSignals, by a handler. Its
// descriptor is never 0, 1 or 2, whichever of those the process was started without.
enum class TempKind { kUnnamedIfPossible, kNamed };

struct ResultFile {
  int fd;              // -1 when no file is open
  bool named;          // a named temporary file, watched by the signal handler
  char temp_name[48];  // its name, or the name it is linked under at the end
};

// The signals that end a run and remove its temporary file on the way, unless the
// process was started ignoring them. SIGPIPE is not among them: the program ignores it,
// so that a closed pipe is a failed stdout.
inline constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGALRM,   SIGTERM,
                                      SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Holds the end signals back in the calling thread for its lifetime. Threads started
// meanwhile inherit the block and keep it, so that only the main thread ever takes
// those signals and the rename window holds in every thread.
struct EndSignalsHeld {
  sigset_t saved;
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

// Room the writer and the reader of the file may use for their blocks: storage of a
// run buffer that is free at the time. Any size from 1 byte on works.
struct WriteRoom {
  char* bytes;
  int64_t size;
};

// The kind a run uses: unnamed where possible (a test build may ask for a named one).
TempKind run_temp_kind();
// Creates the temporary file (mode 0666 less the umask) and installs the handlers of
// the end signals. False, with the reason on err, when the folder cannot take it;
// nothing is then left behind.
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
// before it). error is the errno of a failed read, 0 otherwise.
int64_t first_differing_decimal(const ResultFile& file, const char* text, WriteRoom room,
                                int& error);
// Renames the filled file over "pi<decimals>.txt" and syncs the folder. False, with
// what failed on err, when the rename fails; the temporary file is then gone and an
// existing result file untouched. A folder that cannot be synced is a warning on err.
bool commit_result_file(ResultFile& file, int64_t decimals, FILE* out, FILE* err);
// Prints "writing <name>..." on out, then fill_result_file and commit_result_file.
bool write_result_file(ResultFile& file, int64_t decimals, const char* text, WriteRoom room,
                       FILE* out, FILE* err);
// Closes and removes the temporary file, if one is open.
void discard_result_file(ResultFile& file);

// The message of an errno value, by strerror_r into buffer.
const char* error_text(int error, char* buffer, int32_t size);

// ---- The run ------------------------------------------------------------------------

// The exit status of a computation that ended with status: 0, or 4 for every failure
// that leaves the result untrusted.
int exit_status_for(PiStatus status);
// The whole program on the given console; returns the exit status.
int run_program(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err);

}  // namespace agmpi
