// The digit count, the sizes derived from it, the nine buffers and the clock.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

namespace agmpi {

DigitCount parse_digit_count(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return {0, false};
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return {0, true};
  return {static_cast<int32_t>(value), false};
}

namespace {

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

DigitCount read_digit_count(FILE* in) {
  int c = std::getc(in);
  while (is_blank(c)) c = std::getc(in);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(in);
  }
  // The magnitude saturates just above the largest one that fits, so that any number
  // of further digits cannot overflow the accumulator.
  const int64_t limit = static_cast<int64_t>(INT32_MAX) + 2;
  int64_t magnitude = 0;
  bool any_digit = false;
  while (c >= '0' && c <= '9') {
    any_digit = true;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) magnitude = limit;
    c = std::getc(in);
  }
  if (c != EOF) std::ungetc(c, in);
  if (!any_digit) return {0, false};
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return {0, true};
  return {static_cast<int32_t>(value), false};
}

int32_t nfft_for_digits(int32_t digits) {
  const int32_t q = digits / 4;
  if (q <= 2) return 2;
  int32_t nfft = 4;
  while (nfft < q) nfft *= 2;  // q < 2^29, so nfft stops at 2^29
  return nfft;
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

int64_t array_block_bytes(int32_t n) {
  const int64_t bytes = (static_cast<int64_t>(n) + kArrayLead) * int64_t{sizeof(double)};
  return (bytes + kArrayAlign - 1) / kArrayAlign * kArrayAlign;
}

int64_t run_buffer_bytes(int32_t nfft) {
  const int32_t n = nfft + 2;
  return 6 * number_block_bytes(n) + 3 * array_block_bytes(n);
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
    const auto bytes = static_cast<size_t>(array_block_bytes(n));
    auto* block = static_cast<double*>(std::aligned_alloc(kArrayAlign, bytes));
    if (block == nullptr) {
      release_buffers(buffers);
      return false;
    }
    std::memset(block, 0, bytes);
    a->el = block + kArrayLead;
  }
  return true;
}

void release_buffers(RunBuffers& buffers) {
  FftArray* arrays[] = {&buffers.arr_w3, &buffers.arr_w2, &buffers.arr_w1};
  for (FftArray* a : arrays) {
    if (a->el != nullptr) std::free(a->el - kArrayLead);
    a->el = nullptr;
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
