// The run: banner, digit count, sizes, the nine buffers, the three phases, the
// release of the buffers, the time line and, after a prompt, the closing
// prompt.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"

namespace agmpi {

namespace {

constexpr const char* kVersion = "ver. LG1.1.2-MP1.5.2a.memsave";

// The digit count from the one argument, or else from the prompt.
DigitCount get_digit_count(int argc, const char* const* argv, FILE* in, FILE* out, bool& prompted) {
  prompted = argc != 2;
  if (!prompted) return parse_digit_count(argv[1]);
  const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "agmpi";
  std::fprintf(out, "\nUsage: %s digits\n", self);
  std::fprintf(out, "\nNumber of digits of pi to calculate?\n");
  std::fflush(out);
  return read_digit_count(in);
}

// After a prompt: discard the rest of the answer's line, then wait for RETURN.
// Each read takes at most 98 characters.
void closing_prompt(FILE* in, FILE* out) {
  char line[99];
  if (std::fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  std::fprintf(out, "Hit RETURN to exit.\n");
  std::fflush(out);
  if (std::fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
}

// Radix choice, computation and result file over allocated buffers; returns the
// exit status and adds the timed stretches to total_time. The file holds only the
// decimals that the error bound proves, fewer than the count computed.
int compute_and_write(const Engine& engine, int32_t nfft, const RunBuffers& buffers,
                      int64_t setup_start_ms, double& total_time, FILE* out, FILE* err) {
  const RadixChoice choice = choose_radix(engine, nfft, buffers.arr_w1, out);
  int32_t final_scale = 0;
  PiStatus status = compute_pi(engine, nfft, choice.radix, choice.digits_per_word, buffers,
                               setup_start_ms, total_time, final_scale, out);
  int64_t decimals = 0;
  if (status == PiStatus::kOk) {
    decimals =
        keep_proven_decimals(nfft, choice.digits_per_word, final_scale, result_text(buffers));
    if (decimals == 0) status = PiStatus::kUnproven;
  }
  if (status != PiStatus::kOk) {
    std::fflush(out);
    std::fprintf(err, "agmpi: the computation failed: %s; no result file is written\n",
                 pi_status_message(status));
    return kExitNotConverged;
  }
  if (!write_result_file(decimals, result_text(buffers), out, err)) return kExitFileNotWritten;
  return kExitOk;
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

int run_program(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err) {
  std::fprintf(out, "Calculation of PI using FFT and AGM, %s\n", kVersion);
  Engine engine{};
  if (!choose_engine(std::getenv("AGMPI_ISA"), engine, out, err)) return kExitCountOutOfRange;
  bool prompted = false;
  const DigitCount count = get_digit_count(argc, argv, in, out, prompted);
  if (count.out_of_range) {
    std::fflush(out);
    std::fprintf(err,
                 "agmpi: the digit count is out of range; it must lie between %" PRId32
                 " and %" PRId32 "\n",
                 INT32_MIN, INT32_MAX);
    if (prompted) closing_prompt(in, out);
    return kExitCountOutOfRange;
  }
  std::fprintf(out, "initializing...\n");
  const int64_t setup_start_ms = clock_ms();
  const int32_t nfft = nfft_for_digits(count.value);

  RunBuffers buffers;
  if (!allocate_buffers(nfft, buffers)) {
    std::fprintf(out, "Allocation Failure!\n");
    return kExitAllocationFailure;
  }
  double total_time = 0.0;
  const int status = compute_and_write(engine, nfft, buffers, setup_start_ms, total_time, out, err);
  release_buffers(buffers);
  std::fprintf(out, "%0.2f sec. (real time)\n", total_time);
  if (prompted) closing_prompt(in, out);
  return status;
}

}  // namespace agmpi
