// The run: banner, digit count, sizes, the nine buffers, the three phases, the
// release of the buffers, the time line and, after a prompt, the closing
// prompt.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"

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

// Radix choice, computation and result file over allocated buffers; returns the
// exit status and adds the timed stretches to total_time. The file holds only the
// decimals that the error bound proves, fewer than the count computed. Its temporary
// file exists before the first timed work and takes its size as soon as the radix
// fixes it, so that nothing is computed for a file that cannot be written.
int compute_and_write(const Engine& run_engine, int32_t nfft, const RunBuffers& buffers,
                      int64_t setup_start_ms, double& total_time, FILE* out, FILE* err) {
  // Every product of the run reports its check here.
  ProductWatch watch;
  Engine engine = run_engine;
  engine.watch = &watch;
  ResultFile file;
  std::fflush(out);
  if (!create_result_file(run_temp_kind(), file, err)) return kExitFileNotWritten;
  const RadixChoice choice = choose_radix(engine, nfft, buffers.arr_w1, out);
  std::fflush(out);
  const int64_t computed = result_digits_for(nfft, choice.digits_per_word);
  if (!reserve_result_file(file, result_file_bytes(computed), err)) return kExitFileNotWritten;
  int32_t final_scale = 0;
  PiStatus status = compute_pi(engine, nfft, choice.radix, choice.digits_per_word, buffers,
                               setup_start_ms, total_time, final_scale, out);
  // A failed product explains whatever failed after it, a Newton step that stalled on
  // its result for one.
  if (watch.failed) status = PiStatus::kProductCheckFailed;
  int64_t decimals = 0;
  if (status == PiStatus::kOk) {
    decimals =
        keep_proven_decimals(nfft, choice.digits_per_word, final_scale, result_text(buffers));
    if (decimals == 0) status = PiStatus::kUnproven;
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
    return exit_status_for(status);
  }
  std::fprintf(out, "roundoff= %g\n", watch.roundoff);
  if (!write_result_file(file, decimals, result_text(buffers), out, err)) {
    return kExitFileNotWritten;
  }
  return kExitOk;
}

// The run for a count: sizes, buffers, the three phases and the time line.
int run_for_digits(const Engine& engine, int32_t digits, int& out_error, FILE* out, FILE* err) {
  std::fprintf(out, "initializing...\n");
  const int64_t setup_start_ms = clock_ms();
  const int32_t nfft = nfft_for_digits(digits);
  RunBuffers buffers;
  if (!allocate_buffers(nfft, buffers)) {
    std::fprintf(out, "Allocation Failure!\n");
    return kExitNoMemory;
  }
  double total_time = 0.0;
  const int status = compute_and_write(engine, nfft, buffers, setup_start_ms, total_time, out, err);
  release_buffers(buffers);
  note_output(std::fprintf(out, "%0.2f sec. (real time)\n", total_time), out_error);
  return status;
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
  if (command.action == RunAction::kRun) {
    const int status = run_for_digits(engine, command.digits, out_error, out, err);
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
    status = run_for_digits(engine, answer.digits, out_error, out, err);
  }
  closing_prompt(in, out);
  return finish_output(status, out_error, out, err);
}

}  // namespace agmpi
