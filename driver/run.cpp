// The run: banner, digit count, sizes, the nine buffers and the worker pool, the three
// phases, the release of both, the time line and, after a prompt, the closing
// prompt.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "simd/pool.h"

namespace agmpi {

namespace {

constexpr const char* kVersion = "ver. LG1.1.2-MP1.5.2a.memsave";

// After a prompt: wait for RETURN, reading the whole line whatever its length.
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
               error != 0 ? error_text(error, reason, sizeof reason) : "a write failed");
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

// What a computation over allocated buffers came to: an exit status, or the news that
// the error bound did not prove the count, after which the run computes again longer.
struct Outcome {
  int status;
  bool unproven;
};

// Computation and result file over allocated buffers; adds the timed stretches to
// total_time. The file holds exactly the decimals asked, and only when the error bound
// proves them. Its temporary file exists before the first timed work and takes its size
// at once, so that nothing is computed for a file that cannot be written.
Outcome compute_and_write(const Engine& run_engine, int32_t digits, int attempt,
                          const SizeChoice& size, const RunBuffers& buffers, int64_t setup_start_ms,
                          double& total_time, FILE* out, FILE* err) {
  // Every product of the run reports its check here.
  ProductWatch watch;
  Engine engine = run_engine;
  engine.watch = &watch;
  ResultFile file;
  std::fflush(out);
  if (!create_result_file(run_temp_kind(), file, err)) return {kExitFileNotWritten, false};
  print_sizing_report(size.nfft, size.radix, out);
  std::fflush(out);
  if (!reserve_result_file(file, result_file_bytes(digits), err))
    return {kExitFileNotWritten, false};
  int32_t final_scale = 0;
  PiStatus status = compute_pi(engine, size.nfft, size.radix.radix, size.radix.digits_per_word,
                               buffers, setup_start_ms, total_time, final_scale, out);
  // A failed product explains whatever failed after it, a Newton step that stalled on
  // its result for one.
  if (watch.failed) status = PiStatus::kProductCheckFailed;
  if (status == PiStatus::kOk && unproven_by_test(attempt)) {
    discard_result_file(file);
    return {kExitUntrusted, true};
  }
  if (status == PiStatus::kOk && !keep_proven_decimals(size.nfft, size.radix.digits_per_word,
                                                       final_scale, digits, result_text(buffers))) {
    discard_result_file(file);
    return {kExitUntrusted, true};
  }
  if (status != PiStatus::kOk) {
    discard_result_file(file);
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
  if (!write_result_file(file, digits, result_text(buffers), out, err)) {
    return {kExitFileNotWritten, false};
  }
  return {kExitOk, false};
}

// "Allocation Failure!" and, on err, what was needed and what the process can have.
int report_no_memory(int64_t needed, int64_t available, FILE* out, FILE* err) {
  std::fprintf(out, "Allocation Failure!\n");
  std::fflush(out);
  std::fprintf(err, "agmpi: the run needs %" PRId64 " bytes of memory; it can have %" PRId64 "\n",
               needed, available);
  return kExitNoMemory;
}

// The size of a run for digits whose decimals exceed `beyond`: the self-test at the
// candidate lengths in a probe array of its own, freed before the nine buffers exist.
// Lengths whose buffers would not fit the machine's memory are not tried; a count that
// only they could reach is refused before anything is computed.
int size_run(const Engine& engine, int32_t digits, int64_t beyond, SizeChoice& size, FILE* out,
             FILE* err) {
  const int64_t memory = available_memory_bytes();
  const auto fits = [memory](int32_t L) { return memory == 0 || run_buffer_bytes(L) <= memory; };
  int32_t first = smallest_length_for(digits, 4);
  while (first != 0 && result_digits_for(first, 4) <= beyond) first = next_run_length(first);
  if (first == 0 || !fits(first)) {
    return report_no_memory(run_buffer_bytes(first != 0 ? first : kLargestRunLength), memory, out,
                            err);
  }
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
  const auto bytes = static_cast<size_t>(array_block_bytes(last + 2));
  auto* block = static_cast<double*>(std::aligned_alloc(kArrayAlign, bytes));
  if (block == nullptr) return report_no_memory(static_cast<int64_t>(bytes), memory, out, err);
  size = choose_size(engine, digits, beyond, last, FftArray{block + kArrayLead});
  std::free(block);
  const bool reached = length_reaches(size.nfft, size.radix.digits_per_word, digits) &&
                       result_digits_for(size.nfft, size.radix.digits_per_word) > beyond;
  if (!reached && (capped || !fits(size.nfft))) {
    // The first length that could reach the count lies beyond what fits.
    int32_t wanted = size.nfft;
    if (size.nfft <= last)
      wanted = next_run_length(size.nfft) != 0 ? next_run_length(size.nfft) : size.nfft;
    return report_no_memory(run_buffer_bytes(wanted), memory, out, err);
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

// The run for a count: sizes, buffers, the worker pool, the three phases and the time
// line. The pool comes right after the buffers and goes before them, so that the run
// allocates nothing between its start and the end of the computation. When the error
// bound does not prove the count, pool and buffers go and the run computes again at a
// longer length, once. With one worker there is no pool: the calling thread is it.
int run_for_digits(const Engine& engine, int32_t digits, int32_t threads, int& out_error, FILE* out,
                   FILE* err) {
  std::fprintf(out, "initializing...\n");
  std::fprintf(out, "threads= %" PRId32 "\n", threads);
  const int64_t setup_start_ms = clock_ms();
  double total_time = 0.0;
  int64_t beyond = 0;
  Outcome outcome{kExitOk, false};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SizeChoice size{};
    const int sized = size_run(engine, digits, beyond, size, out, err);
    if (sized != kExitOk) return sized;
    RunBuffers buffers;
    if (!allocate_buffers(size.nfft, buffers)) {
      return report_no_memory(run_buffer_bytes(size.nfft), available_memory_bytes(), out, err);
    }
    Engine pooled = engine;
    if (threads > 1) {
      char reason[256];
      pooled.pool = pool_create(threads, reason, sizeof reason);
      if (pooled.pool == nullptr) {
        release_buffers(buffers);
        return report_no_pool(reason, out, err);
      }
    }
    clear_arrays(pooled, size.nfft, buffers);
    const int64_t start_ms = attempt == 0 ? setup_start_ms : clock_ms();
    outcome =
        compute_and_write(pooled, digits, attempt, size, buffers, start_ms, total_time, out, err);
    pool_destroy(pooled.pool);
    release_buffers(buffers);
    if (!outcome.unproven) break;
    beyond = result_digits_for(size.nfft, size.radix.digits_per_word);
    note_output(std::fprintf(out,
                             "the error bound does not prove %" PRId32 " decimals of the %" PRId64
                             " computed; computing again at a longer length\n",
                             digits, beyond),
                out_error);
  }
  if (outcome.unproven) {
    std::fflush(out);
    std::fprintf(err, "agmpi: the computation failed: %s; no result file is written\n",
                 pi_status_message(PiStatus::kUnproven));
  }
  note_output(std::fprintf(out, "%0.2f sec. (real time)\n", total_time), out_error);
  return outcome.status;
}

// The build of the vector code: the one AGMPI_ISA names when it is set, else the
// fastest this processor runs. False (with the message on err) for a value that names
// no build or one this processor cannot run.
bool choose_engine(const char* isa_setting, Engine& engine, FILE* out, FILE* err) {
  if (isa_setting == nullptr) {
    engine = simd_best_engine();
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
    const int status = run_for_digits(engine, command.digits, threads, out_error, out, err);
    return finish_output(status, out_error, out, err);
  }
  const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "agmpi";
  std::fprintf(out, "\nUsage: %s [OPTION]... DIGITS\n", self);
  std::fprintf(out, "\nNumber of digits of pi to calculate?\n");
  std::fflush(out);
  const CommandLine answer = read_prompted_count(in);
  int status = kExitUsage;
  if (answer.action == RunAction::kUsageError) {
    report_usage_error(answer.error, out, err);
  } else {
    status = run_for_digits(engine, answer.digits, threads, out_error, out, err);
  }
  closing_prompt(in, out);
  return finish_output(status, out_error, out, err);
}

}  // namespace agmpi
