// Decimal text to numbers and back. A word holds exactly digits_per_word decimal
// digits, so both directions are digit shuffles without arithmetic between words.
//
// The parser reads the exponent of the text with saturation at the 32-bit range and
// works out the decimal position of the leading digit in 64 bits, so no text, however
// many digits or however large an exponent it holds, overflows. A word exponent beyond
// +-2^30 is clamped there, which leaves room for the exponent arithmetic of the other
// operations.
#include <cstdint>

#include "apnum/apnum.h"
#include "apnum/apnum_words.h"
#include "run/check.h"

namespace agmpi {
namespace {

constexpr int64_t kExponentLimit = int64_t{1} << 30;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_exponent_letter(char c) {
  return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}
// The blanks an integer read in the C library skips.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_blanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// The decimal integer after an exponent letter: blanks, an optional sign, digits, as an
// integer read of the C library takes it. Text with no digit there reads as 0; a value
// beyond the 32-bit range saturates at its end.
int64_t read_exponent(const char* p) {
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const int64_t limit = negative ? -int64_t{INT32_MIN} : INT32_MAX;
  int64_t value = 0;
  for (; is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return negative ? -value : value;
}

// The exponent of the first e, E, d or D from p on (0 when there is none).
int64_t find_exponent(const char* p) {
  for (; *p != '\0'; ++p) {
    if (is_exponent_letter(*p)) return read_exponent(p + 1);
  }
  return 0;
}

// Power of ten of the first significant digit; moves s onto it (or onto whatever ends
// the digits when there is none).
int64_t leading_position(const char*& s, int64_t e10) {
  if (*s == '.') {
    int64_t position = e10 - 1;
    for (s = skip_blanks(s + 1); *s == '0'; s = skip_blanks(s + 1)) --position;
    return position;
  }
  if (!is_digit(*s)) return e10;
  int64_t following = 0;
  for (const char* p = skip_blanks(s + 1); is_digit(*p); p = skip_blanks(p + 1)) ++following;
  return e10 + following;
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Stores the digits from s into n words, the first taking `first` digits.
void fill_words(int32_t n, int32_t digits_per_word, int32_t first, const char* s, int16_t* words) {
  int32_t stored = 0;
  int32_t value = 0;
  int32_t wanted = first;
  for (; stored < n && *s != '\0'; ++s) {
    if (*s == '.' || *s == ' ') continue;
    if (!is_digit(*s)) break;
    value = 10 * value + (*s - '0');
    if (--wanted == 0) {
      words[stored++] = static_cast<int16_t>(value);
      value = 0;
      wanted = digits_per_word;
    }
  }
  if (stored < n) {
    for (; wanted > 0; --wanted) value *= 10;
    words[stored++] = static_cast<int16_t>(value);
  }
  for (; stored < n; ++stored) words[stored] = 0;
}

// Writes value in decimal, as "%d" would, and the terminating zero.
void write_integer(int64_t value, char* out) {
  if (value < 0) *out++ = '-';
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  char digits[20];
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

}  // namespace

void apn_from_text(int32_t n, int32_t digits_per_word, const char* text, ApNumber& x) {
  AGMPI_CHECK(digits_per_word >= 1 && digits_per_word <= 4);
  const char* s = skip_blanks(text);
  int32_t sign = 1;
  if (*s == '-' || *s == '+') {
    if (*s == '-') sign = -1;
    ++s;
  }
  while (*s == ' ' || *s == '0') ++s;
  const int64_t position = leading_position(s, find_exponent(s));
  int64_t exponent = floor_div(position, digits_per_word);
  const int32_t offset = static_cast<int32_t>(position - exponent * digits_per_word);
  if (exponent > kExponentLimit) exponent = kExponentLimit;
  if (exponent < -kExponentLimit) exponent = -kExponentLimit;
  fill_words(n, digits_per_word, offset + 1, s, x.words);
  if (n < 1 || x.words[0] == 0) {
    // No significant digit: the words are all 0 already.
    x.sign = 0;
    x.exponent = 0;
    return;
  }
  x.sign = sign;
  x.exponent = static_cast<int32_t>(exponent);
}

void apn_to_text(const Engine& engine, int32_t count, int32_t digits_per_word, const ApNumber& x,
                 char* buffer) {
  AGMPI_CHECK(digits_per_word >= 1 && digits_per_word <= 4);
  AGMPI_CHECK(count >= 1);
  char* out = buffer;
  if (x.sign < 0) *out++ = '-';
  char first[4] = {'0', '0', '0', '0'};
  for (int32_t i = digits_per_word - 1, w = x.words[0]; i >= 0; --i, w /= 10) {
    first[i] = static_cast<char>('0' + w % 10);
  }
  int32_t p = 1;
  while (p < digits_per_word && first[p - 1] == '0') ++p;
  *out++ = first[p - 1];
  *out++ = '.';
  for (int32_t i = p; i < digits_per_word; ++i) *out++ = first[i];
  // Words 1 .. count - 1 each fill digits_per_word characters of their own, so the
  // segments of the word loops write disjoint stretches of the text.
  const int32_t words = count - 1;
  const int32_t segments = apn_word_segments(engine, words);
  engine_for(engine, segments, [&](int32_t s) {
    const int32_t end = split_start(words, segments, s + 1);
    for (int32_t k = split_start(words, segments, s); k < end; ++k) {
      char* digits = out + static_cast<int64_t>(k) * digits_per_word;
      int32_t w = x.words[k + 1];
      for (int32_t i = digits_per_word - 1; i >= 0; --i, w /= 10) {
        digits[i] = static_cast<char>('0' + w % 10);
      }
    }
  });
  out += static_cast<int64_t>(words) * digits_per_word;
  // In 64 bits: digits_per_word x exponent need not fit 32; it fits the eleven
  // characters the buffer keeps for it.
  const int64_t e10 = int64_t{digits_per_word} * x.exponent + (digits_per_word - p);
  *out++ = 'e';
  write_integer(e10, out);
}

int64_t apn_text_size(int64_t count, int32_t digits_per_word) {
  if (count < 1) count = 1;
  // Sign, first digit and point, the remaining digits, "e", up to eleven characters of
  // exponent and the terminating zero.
  return 1 + 2 + (digits_per_word - 1) + (count - 1) * digits_per_word + 1 + 11 + 1;
}

}  // namespace agmpi
