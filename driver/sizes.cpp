// The digit count, the sizes derived from it, the nine buffers and the clock.
#include "driver/sizes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/platform_machine.h"
#include "driver/radix.h"
#include "run/check.h"
#include "run/pool.h"

namespace agmpi {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

CountError parse_digit_count(const char* text, int32_t& digits) {
  const char* p = text;
  while (is_blank(*p)) ++p;
  const char* end = p + std::strlen(p);
  while (end > p && is_blank(end[-1])) --end;
  if (p == end) return CountError::kEmpty;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (p == end) return CountError::kNotANumber;
  // The value saturates just above the largest count, so that any number of further
  // digits cannot overflow it.
  int64_t value = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q < '0' || *q > '9') return CountError::kNotANumber;
    value = std::min<int64_t>(value * 10 + (*q - '0'), int64_t{kMaxDigits} + 1);
  }
  if (negative) return value == 0 ? CountError::kOutOfRange : CountError::kNegative;
  if (value < 1 || value > kMaxDigits) return CountError::kOutOfRange;
  digits = static_cast<int32_t>(value);
  return CountError::kNone;
}

const char* count_error_text(CountError error) {
  switch (error) {
    case CountError::kNone:
      return "good digit count";
    case CountError::kEmpty:
      return "no digit count given";
    case CountError::kNotANumber:
      return "digit count not a decimal number";
    case CountError::kNegative:
      return "negative digit count";
    case CountError::kOutOfRange:
      return "digit count out of range";
  }
  return "bad digit count";
}

bool run_length_allowed(int64_t L) {
  const int64_t m = check_odd_part(L);
  return L >= 2 && L <= kLargestRunLength && fftmul_length_supported(L) && (m == 1 || L / m >= 8);
}

int32_t next_run_length(int32_t L) {
  int64_t best = 0;
  for (const int64_t m : {1, 3, 5, 7}) {
    int64_t c = m == 1 ? 2 : 8 * m;
    while (c <= L) c *= 2;
    if (c <= kLargestRunLength && (best == 0 || c < best)) best = c;
  }
  return static_cast<int32_t>(best);
}

int32_t guard_decimals(int64_t computed) {
  // The final scale P of a run stays below the decimals it computes (it is about a
  // quarter of them), so 2 computed + 16 bounds its error bound 2 P + 16.
  int32_t digits = 1;
  for (int64_t b = 2 * computed + 16; b >= 10; b /= 10) ++digits;
  return digits + 16;
}

bool length_reaches(int32_t L, int32_t digits_per_word, int32_t digits) {
  const int64_t computed = result_digits_for(L, digits_per_word);
  return computed >= static_cast<int64_t>(digits) + guard_decimals(computed);
}

int32_t smallest_length_for(int32_t digits, int32_t digits_per_word) {
  for (int32_t L = 2; L != 0; L = next_run_length(L)) {
    if (length_reaches(L, digits_per_word, digits)) return L;
  }
  return 0;
}

int32_t probe_length_for(int32_t digits) {
  const int32_t L = smallest_length_for(digits, 2);
  return L != 0 ? L : kLargestRunLength;
}

int64_t result_digits_for(int32_t nfft, int32_t digits_per_word) {
  return static_cast<int64_t>(nfft) * digits_per_word;
}

int64_t number_block_bytes(int32_t n) {
  return static_cast<int64_t>(sizeof(ApNumber)) +
         static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(int16_t));
}

namespace {

ApNumber* allocate_number(int32_t n) {
  void* block = std::calloc(1, static_cast<size_t>(number_block_bytes(n)));
  if (block == nullptr) return nullptr;
  ApNumber* x = static_cast<ApNumber*>(block);
  x->sign = 0;
  x->exponent = 0;
  x->words = reinterpret_cast<int16_t*>(x + 1);
  return x;
}

}  // namespace

int64_t run_buffer_bytes(int32_t nfft) {
  const int32_t n = nfft + 2;
  return 6 * number_block_bytes(n) + 3 * fft_array_bytes(nfft);
}

bool allocate_buffers(int32_t nfft, RunBuffers& buffers) {
  buffers = RunBuffers{};
  const int32_t n = nfft + 2;
  ApNumber** numbers[] = {&buffers.num_a, &buffers.num_b,  &buffers.num_t,
                          &buffers.num_d, &buffers.num_w1, &buffers.num_w2};
  for (ApNumber** x : numbers) {
    *x = allocate_number(n);
    if (*x == nullptr) {
      release_buffers(buffers);
      return false;
    }
  }
  FftArray* arrays[] = {&buffers.arr_w1, &buffers.arr_w2, &buffers.arr_w3};
  for (FftArray* a : arrays) {
    void* block = aligned_block(kArrayAlign, static_cast<size_t>(fft_array_bytes(nfft)));
    if (block == nullptr) {
      release_buffers(buffers);
      return false;
    }
    *a = fft_array_make(block);
  }
  return true;
}

void clear_arrays(const Engine& engine, int32_t nfft, RunBuffers& buffers) {
  const int64_t bytes = fft_array_bytes(nfft);
  // Pieces of 256 KiB: the first touch of every page is the kernel's work, so the arrays
  // of a short run (2 MiB each at 10^6 digits) are cleared sooner by every worker than by
  // the three that pieces of a whole array would keep busy.
  constexpr int64_t kPiece = int64_t{1} << 18;
  const int64_t pieces = (bytes + kPiece - 1) / kPiece;
  // A zeroed block is an array in state kNone, header and all.
  char* const blocks[] = {reinterpret_cast<char*>(buffers.arr_w1.header),
                          reinterpret_cast<char*>(buffers.arr_w2.header),
                          reinterpret_cast<char*>(buffers.arr_w3.header)};
  // One pass over the pieces of all three.
  engine_for(engine, static_cast<int32_t>(3 * pieces), [&](int32_t t) {
    const int64_t first = (t % pieces) * kPiece, last = std::min(bytes, first + kPiece);
    std::memset(blocks[t / pieces] + first, 0, static_cast<size_t>(last - first));
  });
}

void release_buffers(RunBuffers& buffers) {
  FftArray* arrays[] = {&buffers.arr_w3, &buffers.arr_w2, &buffers.arr_w1};
  for (FftArray* a : arrays) {
    free_aligned_block(a->header);
    *a = FftArray{};
  }
  ApNumber** numbers[] = {&buffers.num_w2, &buffers.num_w1, &buffers.num_d,
                          &buffers.num_t,  &buffers.num_b,  &buffers.num_a};
  for (ApNumber** x : numbers) {
    std::free(*x);
    *x = nullptr;
  }
}

int64_t clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double seconds_between(int64_t start_ms, int64_t end_ms) {
  return static_cast<double>(end_ms - start_ms) / 1000.0;
}

}  // namespace agmpi
