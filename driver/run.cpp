// The run: banner, digit count, the worker pool, sizes, the nine buffers, the three
// phases, the release of both, the time line and, after a prompt, the closing
// prompt.
#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/agm.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/memory_limit.h"
#include "driver/platform_file.h"
#include "driver/platform_machine.h"
#include "driver/proven.h"
#include "driver/radix.h"
#include "driver/result_file.h"
#include "driver/sizes.h"
#include "run/pool.h"

namespace agmpi {

namespace {

constexpr const char* kVersion = "ver. LG1.1.2-MP1.5.2a.memsave";

// After a prompt: wait for RETURN, or the end of input; a line longer than
// kMaxAnswerLength is read no further than that, so that endless input ends the wait too.
void closing_prompt(FILE* in, FILE* out) {
  std::fprintf(out, "Hit RETURN to exit.\n");
  std::fflush(out);
  char line[99];
  bool too_long = false;
  read_answer_line(in, line, sizeof line, too_long);
}

void report_usage_error(const char* message, FILE* out, FILE* err) {
  std::fflush(out);
  std::fprintf(err, "agmpi: %s\n%s\n", message, kUsageLine);
}

// The errno of the first failed write to out that the run saw itself: the stream keeps
// only the fact of a failure, and a line-buffered stream has nothing left to flush at
// the end.
void note_output(int printed, int& out_error) {
  if (printed < 0 && out_error == 0) out_error = errno;
}

// A write to stdout that failed at any time is told at the end; the status says so
// only when the run itself succeeded, since every other status says more.
int finish_output(int status, int out_error, FILE* out, FILE* err) {
  errno = 0;
  const bool flush_failed = std::fflush(out) != 0;
  const int error = flush_failed ? errno : out_error;
  if (!flush_failed && std::ferror(out) == 0) return status;
  char reason[128];
  std::fprintf(err, "agmpi: cannot write standard output: %s\n",
               error != 0 ? errno_text(error, reason, sizeof reason) : "a write failed");
  return status == kExitOk ? kExitStdoutFailed : status;
}

#ifdef AGMPI_TEST_HOOKS
// A test build can be told that the error bound proves nothing, on the first attempt
// ("once") or on every one ("always"), so that the tests see the run computing again
// and failing for good without a count whose decimals happen to need it.
bool unproven_by_test(int attempt) {
  const char* hook = std::getenv("AGMPI_TEST_UNPROVEN");
  if (hook == nullptr) return false;
  return std::strcmp(hook, "always") == 0 || (attempt == 0 && std::strcmp(hook, "once") == 0);
}
#else
bool unproven_by_test(int) {
  return false;
}
#endif

#ifdef AGMPI_TEST_HOOKS
// A test build can be told to change one decimal of the second computation of
// --verify (AGMPI_TEST_VERIFY_FAULT=<position>), so that the tests see a disagreement
// stop the run.
void fault_by_test(int32_t leg, char* text) {
  const char* hook = std::getenv("AGMPI_TEST_VERIFY_FAULT");
  char* point = std::strchr(text, '.');
  if (hook == nullptr || leg != 1 || point == nullptr) return;
  char* d = point + std::atoll(hook);
  if (*d >= '0' && *d <= '9') *d = *d == '9' ? '0' : static_cast<char>(*d + 1);
}
#else
void fault_by_test(int32_t, char*) {}
#endif

// What one computation over allocated buffers came to: an exit status, or the news
// that the error bound did not clear the count, after which the run computes again
// longer.
struct Outcome {
  int status;
  bool unproven;
};

// One computation of pi at a size, its decimals cut to the count asked and left in
// arr_w1 only when the error bound clears them; adds the timed stretches to
// total_time.
Outcome compute_decimals(const Engine& run_engine, int32_t digits, int32_t leg, int attempt,
                         const SizeChoice& size, const RunBuffers& buffers, int64_t start_ms,
                         double& total_time, FILE* out, FILE* err) {
  // Every product of the computation reports its check here.
  ProductWatch watch;
  const MulEngine engine(run_engine, &watch);
  int32_t final_scale = 0;
  PiStatus status = compute_pi(engine, size.nfft, size.radix.radix, size.radix.digits_per_word,
                               buffers, start_ms, total_time, final_scale, out);
  // A failed product explains whatever failed after it, a Newton step that stalled on
  // its result for one.
  if (watch.failed) status = PiStatus::kProductCheckFailed;
  if (status == PiStatus::kOk && unproven_by_test(attempt)) return {kExitUntrusted, true};
  if (status == PiStatus::kOk && !keep_proven_decimals(size.nfft, size.radix.digits_per_word,
                                                       final_scale, digits, result_text(buffers))) {
    return {kExitUntrusted, true};
  }
  if (status != PiStatus::kOk) {
    std::fflush(out);
    if (status == PiStatus::kProductCheckFailed) {
      std::fprintf(err,
                   "agmpi: a product failed its check: fft_to_apn at N=%" PRId32 ", radix %" PRId32
                   ", %s check, value %g; no result file is written\n",
                   watch.N, watch.radix, watch.check, watch.value);
    } else {
      std::fprintf(err, "agmpi: the computation failed: %s; no result file is written\n",
                   pi_status_message(status));
    }
    return {exit_status_for(status), false};
  }
  std::fprintf(out, "roundoff= %g\n", watch.roundoff);
  fault_by_test(leg, result_text(buffers));
  return {kExitOk, false};
}

// "Allocation Failure!" and, on err, what was needed, what the run can have and which
// limit says so, so that the user knows whether to add memory, raise a container's
// limit or raise ulimit -v.
// `who` is "the run", or "--verify" for the buffers that its second length needs.
int report_no_memory(int64_t needed, const MemoryAvailable& available, FILE* out, FILE* err,
                     const char* who = "the run") {
  std::fprintf(out, "Allocation Failure!\n");
  std::fflush(out);
  if (available.limit == MemoryLimit::kNone) {
    std::fprintf(err, "agmpi: %s needs %" PRId64 " bytes of memory; %s\n", who, needed,
                 memory_limit_text(available.limit));
  } else {
    std::fprintf(err, "agmpi: %s needs %" PRId64 " bytes of memory; %s %" PRId64 "\n", who, needed,
                 memory_limit_text(available.limit), available.bytes);
  }
  return kExitNoMemory;
}

// The first run length that could reach digits with more decimals than `beyond` (at
// four decimals a word), 0 when there is none.
int32_t first_run_length(int32_t digits, int64_t beyond) {
  int32_t first = smallest_length_for(digits, 4);
  while (first != 0 && result_digits_for(first, 4) <= beyond) first = next_run_length(first);
  return first;
}

// A count whose first run length does not fit `memory` is refused: "Allocation Failure!"
// and the bytes that length's buffers need.
int refuse_unfit(const MemoryAvailable& memory, int32_t digits, int64_t beyond, FILE* out,
                 FILE* err, const char* who) {
  const int32_t first = first_run_length(digits, beyond);
  if (first != 0 && memory_fits(memory, run_buffer_bytes(first))) return kExitOk;
  return report_no_memory(run_buffer_bytes(first != 0 ? first : kLargestRunLength), memory, out,
                          err, who);
}

// The size of a run for digits whose decimals exceed `beyond`: the self-test at the
// candidate lengths in a probe array of its own, freed before the nine buffers exist.
// Lengths whose buffers would not fit the memory a run that has threads workers still
// to start may have are not tried; a count that only they could reach is refused before
// anything is computed.
int size_run(const Engine& engine, int32_t digits, int64_t beyond, int32_t threads,
             SizeChoice& size, FILE* out, FILE* err, const char* who) {
  const MemoryAvailable memory = memory_available(threads);
  const auto fits = [&memory](int32_t L) { return memory_fits(memory, run_buffer_bytes(L)); };
  const int refused = refuse_unfit(memory, digits, beyond, out, err, who);
  if (refused != kExitOk) return refused;
  const int32_t first = first_run_length(digits, beyond);
  int32_t last = std::max(probe_length_for(digits), first);
  while (result_digits_for(last, 2) <= beyond && next_run_length(last) != 0) {
    last = next_run_length(last);
  }
  bool capped = false;
  while (!fits(last)) {
    capped = true;
    int32_t below = first;
    for (int32_t L = first; L != 0 && L < last && fits(L); L = next_run_length(L)) below = L;
    last = below;
  }
  const auto bytes = static_cast<size_t>(fft_array_bytes(last));
  void* block = aligned_block(kArrayAlign, bytes);
  if (block == nullptr) {
    return report_no_memory(static_cast<int64_t>(bytes), memory, out, err, who);
  }
  size = choose_size(engine, digits, beyond, last, fft_array_make(block));
  free_aligned_block(block);
  const bool reached = length_reaches(size.nfft, size.radix.digits_per_word, digits) &&
                       result_digits_for(size.nfft, size.radix.digits_per_word) > beyond;
  if (!reached && (capped || !fits(size.nfft))) {
    // The first length that could reach the count lies beyond what fits.
    int32_t wanted = size.nfft;
    if (size.nfft <= last)
      wanted = next_run_length(size.nfft) != 0 ? next_run_length(size.nfft) : size.nfft;
    return report_no_memory(run_buffer_bytes(wanted), memory, out, err, who);
  }
  return kExitOk;
}

// "Allocation Failure!" and, on err, why the worker pool could not be had.
int report_no_pool(const char* reason, FILE* out, FILE* err) {
  std::fprintf(out, "Allocation Failure!\n");
  std::fflush(out);
  std::fprintf(err, "agmpi: %s\n", reason);
  return kExitNoMemory;
}

// The engine with the run's worker pool. The pool starts with the end signals held
// back, so that its threads never take them: only the main thread runs their handler,
// and it holds them back across the rename. With one worker there is no pool: the
// calling thread is it.
int start_pool(int32_t threads, Engine& engine, FILE* out, FILE* err) {
  if (threads <= 1) return kExitOk;
  char reason[256];
  {
    EndSignalsHeld held;
    engine.pool = pool_create(threads, reason, sizeof reason);
  }
  return engine.pool != nullptr ? kExitOk : report_no_pool(reason, out, err);
}

// The threads a run has still to start: once the pool runs, its stacks are among the
// process's mappings, which memory_available counts already.
int32_t threads_to_start(const Engine& engine, int32_t threads) {
  return engine.pool != nullptr ? 1 : threads;
}

// The buffers of a run, for transform lengths up to `length`.
struct RunSpace {
  RunBuffers buffers{};
  int32_t length = 0;
};

void free_space(RunSpace& space) {
  release_buffers(space.buffers);
  space.length = 0;
}

// The nine buffers for length, zeroed by the engine's workers.
int make_space(const Engine& engine, int32_t threads, int32_t length, RunSpace& space, FILE* out,
               FILE* err) {
  if (!allocate_buffers(length, space.buffers)) {
    return report_no_memory(run_buffer_bytes(length),
                            memory_available(threads_to_start(engine, threads)), out, err);
  }
  space.length = length;
  clear_arrays(engine, length, space.buffers);
  return kExitOk;
}

// Every buffer as allocate_buffers and clear_arrays leave it, so that a second
// computation in the same buffers starts as a run of its own would.
void clear_space(const Engine& engine, RunSpace& space) {
  const int32_t n = space.length + 2;
  ApNumber* numbers[] = {space.buffers.num_a, space.buffers.num_b,  space.buffers.num_t,
                         space.buffers.num_d, space.buffers.num_w1, space.buffers.num_w2};
  for (ApNumber* x : numbers) {
    x->sign = 0;
    x->exponent = 0;
    std::memset(x->words, 0, sizeof(int16_t) * static_cast<size_t>(n));
  }
  clear_arrays(engine, space.length, space.buffers);
}

// Storage of arr_w2, free once the text stands in arr_w1, for the file's blocks.
WriteRoom write_room(const RunSpace& space) {
  constexpr int64_t kBlock = int64_t{1} << 16;
  const int64_t bytes = fft_array_bytes(space.length) - kFftHeaderBytes;
  return {reinterpret_cast<char*>(space.buffers.arr_w2.data), std::min(kBlock, bytes)};
}

// The size for digits with more decimals than `beyond` and, when avoid_odd is not 0,
// an odd factor other than avoid_odd, so that a second computation runs other
// transforms than the first.
int size_past(const Engine& engine, int32_t digits, int64_t beyond, int64_t avoid_odd,
              int32_t threads, SizeChoice& size, FILE* out, FILE* err) {
  while (true) {
    const int sized = size_run(engine, digits, beyond, threads_to_start(engine, threads), size, out,
                               err, avoid_odd != 0 ? "--verify" : "the run");
    if (sized != kExitOk || avoid_odd == 0 || check_odd_part(size.nfft) != avoid_odd) return sized;
    beyond = result_digits_for(size.nfft, size.radix.digits_per_word);
  }
}

// What a run keeps from one computation to the next; engine holds the worker pool.
struct RunState {
  int32_t digits;
  int32_t threads;
  bool verify;
  Engine engine;
  RunSpace space;
  ResultFile file;
  int64_t start_ms;
  double total_time;
  bool reserved;
};

// One computation of the run (leg 0, or leg 1 of --verify) at size, computed once more
// at a longer length when the error bound does not clear the count; size ends as the
// one that served. The buffers grow when that length needs more than they have.
int compute_leg(int32_t leg, SizeChoice& size, int64_t avoid_odd, RunState& run, int& out_error,
                FILE* out, FILE* err) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (size.nfft > run.space.length) {
      free_space(run.space);
      const int made = make_space(run.engine, run.threads, size.nfft, run.space, out, err);
      if (made != kExitOk) return made;
    } else if (leg > 0 || attempt > 0) {
      clear_space(run.engine, run.space);
    }
    print_sizing_report(size.nfft, size.radix, out);
    std::fflush(out);
    if (!run.reserved) {
      if (!reserve_result_file(run.file, result_file_bytes(run.digits), err)) {
        return kExitFileNotWritten;
      }
      run.reserved = true;
    }
    const int64_t start_ms = run.start_ms != 0 ? run.start_ms : clock_ms();
    run.start_ms = 0;
    const Outcome outcome = compute_decimals(run.engine, run.digits, leg, attempt, size,
                                             run.space.buffers, start_ms, run.total_time, out, err);
    if (!outcome.unproven) return outcome.status;
    const int64_t beyond = result_digits_for(size.nfft, size.radix.digits_per_word);
    if (attempt == 1) break;
    note_output(std::fprintf(out,
                             "the error bound does not clear %" PRId32 " decimals of the %" PRId64
                             " computed; computing again at a longer length\n",
                             run.digits, beyond),
                out_error);
    const int sized =
        size_past(run.engine, run.digits, beyond, avoid_odd, run.threads, size, out, err);
    if (sized != kExitOk) return sized;
  }
  std::fflush(out);
  std::fprintf(err, "agmpi: the computation failed: %s; no result file is written\n",
               pi_status_message(PiStatus::kUnproven));
  return kExitUntrusted;
}

// --verify's second computation and the comparison of its decimals with the first's,
// which wait in the filled temporary file.
int verify_decimals(const SizeChoice& first, SizeChoice& second, RunState& run, int& out_error,
                    FILE* out, FILE* err) {
  const int status = compute_leg(1, second, check_odd_part(first.nfft), run, out_error, out, err);
  if (status != kExitOk) return status;
  int error = 0;
  const int64_t differs = first_differing_decimal(run.file, result_text(run.space.buffers),
                                                  write_room(run.space), error);
  std::fflush(out);
  if (error != 0) {
    char reason[128];
    std::fprintf(err, "agmpi: cannot read back the first computation's decimals: %s\n",
                 error_text(error, reason, sizeof reason));
    return kExitFileNotWritten;
  }
  if (differs >= 0) {
    std::fprintf(err,
                 "agmpi: the second computation at nfft= %" PRId32 ", radix= %" PRId32
                 " differs from the first at decimal %" PRId64 "; no result file is written\n",
                 second.nfft, second.radix.radix, differs);
    return kExitUntrusted;
  }
  note_output(std::fprintf(out,
                           "verified: a second computation at nfft= %" PRId32 ", radix= %" PRId32
                           " agrees on all %" PRId32 " decimals\n",
                           second.nfft, second.radix.radix, run.digits),
              out_error);
  return kExitOk;
}

// The size of --verify's second computation: past the first's decimals, at another odd
// factor than the first's length.
int size_second(const RunState& run, const SizeChoice& first, SizeChoice& second, FILE* out,
                FILE* err) {
  const int64_t beyond = result_digits_for(first.nfft, first.radix.digits_per_word);
  return size_past(run.engine, run.digits, beyond, check_odd_part(first.nfft), run.threads, second,
                   out, err);
}

// Both computations of --verify, or the one of a plain run, and the result file. A
// count whose first length cannot have its buffers is refused before the worker pool
// starts, with the workers' stacks counted: so the stacks that a limit cannot hold are
// told as such, rather than as a thread that cannot start. Then the pool, so that the
// self-test's squares share their passes among the workers as the run's do. This order
// is the run's memory promise: the pool, of which nothing grows with the count (its
// record, a line for each worker, the threads), then the probe inside size_past, freed
// before the nine buffers come in make_space, and after them nothing, unless the error
// bound sends a computation to a longer length (compute_leg), which sizes and allocates
// once more.
int compute_and_write(RunState& run, int& out_error, FILE* out, FILE* err) {
  int status = refuse_unfit(memory_available(run.threads), run.digits, 0, out, err, "the run");
  if (status != kExitOk) return status;
  status = start_pool(run.threads, run.engine, out, err);
  if (status != kExitOk) return status;
  SizeChoice first{};
  status = size_past(run.engine, run.digits, 0, 0, run.threads, first, out, err);
  if (status != kExitOk) return status;
  // Both lengths are known, and fit, before anything is computed; the buffers serve
  // the longer.
  SizeChoice second{};
  if (run.verify) {
    status = size_second(run, first, second, out, err);
    if (status != kExitOk) return status;
  }
  status =
      make_space(run.engine, run.threads, std::max(first.nfft, second.nfft), run.space, out, err);
  if (status != kExitOk) return status;
  status = compute_leg(0, first, 0, run, out_error, out, err);
  if (status != kExitOk) return status;
  const char* text = result_text(run.space.buffers);
  if (!run.verify) {
    return write_result_file(run.file, run.digits, text, write_room(run.space), out, err)
               ? kExitOk
               : kExitFileNotWritten;
  }
  if (!fill_result_file(run.file, run.digits, text, write_room(run.space), err)) {
    return kExitFileNotWritten;
  }
  if (second.nfft <= first.nfft || check_odd_part(second.nfft) == check_odd_part(first.nfft)) {
    // The first computation moved to a longer length; the second moves past it.
    status = size_second(run, first, second, out, err);
    if (status != kExitOk) return status;
  }
  status = verify_decimals(first, second, run, out_error, out, err);
  if (status != kExitOk) return status;
  print_writing_line(run.digits, out);
  return commit_result_file(run.file, run.digits, out, err) ? kExitOk : kExitFileNotWritten;
}

// The run for a count: the temporary file, the worker pool, sizes, buffers, the
// computations and the time line. The pool comes first and goes last, then the probe
// and then the buffers, so that the run allocates nothing between its start and the
// end of the computation: the pool's allocations do not grow with the count. The file
// exists, and the result's name is known to be free, before the first timed work, so
// that nothing is computed for a file that cannot be written.
int run_for_digits(const Engine& engine, int32_t digits, int32_t threads, bool verify,
                   int& out_error, FILE* out, FILE* err) {
  std::fprintf(out, "initializing...\n");
  std::fprintf(out, "threads= %" PRId32 "\n", threads);
  RunState run{digits, threads, verify, engine, RunSpace{}, ResultFile{}, clock_ms(), 0.0, false};
  std::fflush(out);
  int status = kExitFileNotWritten;
  if (create_result_file(run_temp_kind(), run.file, err) && result_name_free(digits, err)) {
    status = compute_and_write(run, out_error, out, err);
  }
  discard_result_file(run.file);
  free_space(run.space);
  pool_destroy(run.engine.pool);
  // A run refused for its memory has computed nothing and reports no time.
  if (status != kExitNoMemory)
    note_output(std::fprintf(out, "%0.2f sec. (real time)\n", run.total_time), out_error);
  return status;
}

// The build of the vector code: the one AGMPI_ISA names when it is set, else the
// fastest this processor runs. False (with the message on err) for a value that names
// no build or one this processor cannot run.
bool choose_engine(const char* isa_setting, Engine& engine, FILE* out, FILE* err) {
  if (isa_setting == nullptr) {
    engine = run_best_engine();
    return true;
  }
  Isa isa = Isa::portable;
  if (simd_isa_from_name(isa_setting, isa) && simd_isa_available(isa)) {
    engine = Engine{isa};
    return true;
  }
  std::fflush(out);
  std::fprintf(
      err, "agmpi: AGMPI_ISA=\"%s\" %s; accepted: %s\n", isa_setting,
      simd_isa_from_name(isa_setting, isa) ? "cannot run on this processor" : "names no build",
      simd_isa_names());
  return false;
}

}  // namespace

int exit_status_for(PiStatus status) {
  return status == PiStatus::kOk ? kExitOk : kExitUntrusted;
}

int run_program(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err) {
  int out_error = 0;
  const CommandLine command = read_command_line(argc, argv);
  if (command.action == RunAction::kHelp) {
    note_output(std::fputs(help_text(), out), out_error);
    note_output(std::fputs(end_status_help(), out), out_error);
    return finish_output(kExitOk, out_error, out, err);
  }
  if (command.action == RunAction::kVersion) {
    note_output(std::fprintf(out, "%s\n", kVersionText), out_error);
    return finish_output(kExitOk, out_error, out, err);
  }
  note_output(std::fprintf(out, "Calculation of PI using FFT and AGM, %s\n", kVersion), out_error);
  if (command.action == RunAction::kUsageError) {
    report_usage_error(command.error, out, err);
    return finish_output(kExitUsage, out_error, out, err);
  }
  Engine engine{};
  if (!choose_engine(std::getenv("AGMPI_ISA"), engine, out, err)) {
    return finish_output(kExitUsage, out_error, out, err);
  }
  const int32_t threads = command.threads != 0 ? command.threads : available_processors();
  if (command.action == RunAction::kRun) {
    const int status =
        run_for_digits(engine, command.digits, threads, command.verify, out_error, out, err);
    return finish_output(status, out_error, out, err);
  }
  const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "agmpi";
  std::fprintf(out, "\nUsage: %s [OPTION]... [DIGITS]\n", self);
  std::fprintf(out, "\nNumber of digits of pi to calculate?\n");
  std::fflush(out);
  const CommandLine answer = read_prompted_count(in);
  int status = kExitUsage;
  if (answer.action == RunAction::kUsageError) {
    report_usage_error(answer.error, out, err);
  } else {
    status = run_for_digits(engine, answer.digits, threads, command.verify, out_error, out, err);
  }
  closing_prompt(in, out);
  return finish_output(status, out_error, out, err);
}

}  // namespace agmpi
