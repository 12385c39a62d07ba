// The command line, agmpi [OPTION]... [DIGITS], and the prompted answer that stands in
// for DIGITS. The parser is driven by a table of options so that an option with a value
// is one more row; everything lives in fixed buffers, since the run promises to
// allocate nothing but its nine buffers.
#include "driver/command_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace agmpi {

namespace {

enum ProgramOption {
  kOptionHelp,
  kOptionVersion,
  kOptionThreads,
  kOptionVerify,
  kProgramOptionCount
};

constexpr OptionRow kProgramOptions[kProgramOptionCount] = {
    {'h', "help", false},
    {'\0', "version", false},
    {'t', "threads", true},
    {'\0', "verify", false},
};

constexpr const char* kDigitsAccepted = "DIGITS is a whole number from 1 to 2147483647";
constexpr const char* kThreadsAccepted = "the thread count is a whole number from 1 to 1024";

// A word as a message quotes it: its first kMaxQuotedLength bytes, then "..." when it is
// longer, so that what is accepted still fits the message after any word. The cut backs
// off to the start of a UTF-8 character, so that the quote holds whole characters.
struct Quoted {
  explicit Quoted(const char* word) {
    size_t length = strnlen(word, kMaxQuotedLength + 1);
    const bool cut = length > static_cast<size_t>(kMaxQuotedLength);
    if (cut) {
      length = kMaxQuotedLength;
      while (length > 0 && (static_cast<unsigned char>(word[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(text, word, length);
    std::strcpy(text + length, cut ? "..." : "");
  }
  char text[kMaxQuotedLength + 4];
};

// A word of '-'s and digits, with a digit: a negative count rather than an option.
bool is_negative_number(const char* word) {
  bool digit = false;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digit = true;
    } else if (*p != '-') {
      return false;
    }
  }
  return digit;
}

bool is_option_word(const char* word) {
  return word[0] == '-' && word[1] != '\0' && !is_negative_number(word);
}

// "-h, --help, --version" for the rows, into text.
void list_options(const OptionRow* rows, int32_t row_count, char* text, int32_t size) {
  int32_t used = 0;
  text[0] = '\0';
  for (int32_t i = 0; i < row_count && used < size; ++i) {
    const OptionRow& row = rows[i];
    const char* comma = i + 1 < row_count ? ", " : "";
    const char* value = row.takes_value ? " N" : "";
    int k = 0;
    const size_t room = static_cast<size_t>(size - used);
    if (row.short_name != '\0' && row.long_name != nullptr) {
      k = std::snprintf(text + used, room, "-%c%s, --%s%s%s", row.short_name, value, row.long_name,
                        value, comma);
    } else if (row.short_name != '\0') {
      k = std::snprintf(text + used, room, "-%c%s%s", row.short_name, value, comma);
    } else {
      k = std::snprintf(text + used, room, "--%s%s%s", row.long_name, value, comma);
    }
    used += k;
  }
}

void option_error(const char* what, const char* word, const OptionRow* rows, int32_t row_count,
                  char* error, int32_t size) {
  char options[160];
  list_options(rows, row_count, options, sizeof options);
  std::snprintf(error, static_cast<size_t>(size), "%s '%s'; the options are %s", what,
                Quoted(word).text, options);
}

int32_t find_long(const OptionRow* rows, int32_t row_count, const char* name, size_t length) {
  for (int32_t i = 0; i < row_count; ++i) {
    const char* l = rows[i].long_name;
    if (l != nullptr && std::strlen(l) == length && std::strncmp(l, name, length) == 0) return i;
  }
  return -1;
}

int32_t find_short(const OptionRow* rows, int32_t row_count, char name) {
  for (int32_t i = 0; i < row_count; ++i) {
    if (rows[i].short_name == name) return i;
  }
  return -1;
}

// One option word at argv[i] (and its value word, if it takes one); advances i past
// what it used. False with the message in error.
bool take_option(int argc, const char* const* argv, int& i, const OptionRow* rows,
                 int32_t row_count, ParsedArgs& parsed, char* error, int32_t error_size) {
  const char* word = argv[i];
  int32_t index = -1;
  const char* value = nullptr;  // a value attached to the word (-tN, --threads=N)
  if (word[1] == '-') {
    const char* name = word + 2;
    const char* equals = std::strchr(name, '=');
    const size_t length =
        equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    index = find_long(rows, row_count, name, length);
    if (equals != nullptr) value = equals + 1;
  } else {
    index = find_short(rows, row_count, word[1]);
    if (word[2] != '\0') value = word + 2;
    if (index >= 0 && !rows[index].takes_value && value != nullptr) index = -1;
  }
  if (index < 0) {
    option_error("unknown option", word, rows, row_count, error, error_size);
    return false;
  }
  if (!rows[index].takes_value && value != nullptr) {
    option_error("unexpected value in option", word, rows, row_count, error, error_size);
    return false;
  }
  if (rows[index].takes_value && value == nullptr) {
    if (i + 1 >= argc) {
      option_error("option without its value", word, rows, row_count, error, error_size);
      return false;
    }
    value = argv[++i];
  }
  parsed.given[index] = true;
  parsed.value[index] = value;
  ++i;
  return true;
}

CommandLine usage_error(const char* what, const char* text) {
  CommandLine c{RunAction::kUsageError, 0, {}};
  std::snprintf(c.error, sizeof c.error, "%s '%s'; %s", what, Quoted(text).text, kDigitsAccepted);
  return c;
}

// The value of -t by the digit count's rules (blanks, one '+'), up to kMaxThreads.
bool read_thread_count(const char* text, int32_t& threads, char* error, int32_t error_size) {
  int32_t value = 0;
  const CountError e = parse_digit_count(text, value);
  const char* what = nullptr;
  switch (e) {
    case CountError::kNone:
      what = value > kMaxThreads ? "thread count out of range" : nullptr;
      break;
    case CountError::kEmpty:
      what = "no thread count given";
      break;
    case CountError::kNotANumber:
      what = "thread count not a decimal number";
      break;
    case CountError::kNegative:
      what = "negative thread count";
      break;
    case CountError::kOutOfRange:
      what = "thread count out of range";
      break;
  }
  if (what != nullptr) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s '%s'; %s", what, Quoted(text).text,
                  kThreadsAccepted);
    return false;
  }
  threads = value;
  return true;
}

CommandLine from_count_text(const char* text) {
  int32_t digits = 0;
  const CountError e = parse_digit_count(text, digits);
  if (e != CountError::kNone) return usage_error(count_error_text(e), text);
  return CommandLine{RunAction::kRun, digits, {}};
}

}  // namespace

bool read_answer_line(FILE* in, char* line, int32_t size, bool& too_long, bool& has_nul) {
  int32_t used = 0;
  int32_t read = 0;
  too_long = false;
  has_nul = false;
  // getc's EOF is the end of input and a failed read alike: either ends the line.
  int c = std::getc(in);
  if (c == EOF) {
    line[0] = '\0';
    return false;
  }
  for (; c != EOF && c != '\n'; c = std::getc(in)) {
    if (c == '\0') has_nul = true;
    if (used + 1 < size) {
      line[used++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
    // The character past the bound shows that the line is longer; nothing after it
    // is read, so that input without a line end cannot keep the reader forever.
    if (++read > kMaxAnswerLength) {
      too_long = true;
      break;
    }
  }
  // A line typed on a terminal that ends lines with CR LF.
  if (used > 0 && line[used - 1] == '\r') --used;
  line[used] = '\0';
  return true;
}

bool read_answer_line(FILE* in, char* line, int32_t size, bool& too_long) {
  bool has_nul = false;
  return read_answer_line(in, line, size, too_long, has_nul);
}

bool parse_arguments(int argc, const char* const* argv, const OptionRow* rows, int32_t row_count,
                     ParsedArgs& parsed, char* error, int32_t error_size) {
  parsed = ParsedArgs{};
  error[0] = '\0';
  bool failed = false;
  // Once a mistake is told, the options after it still count but their own mistakes
  // are told nowhere: the first mistake is the one the message names.
  char untold[1];
  const auto take = [&](int& i) {
    char* message = failed ? untold : error;
    const int32_t room = failed ? int32_t{sizeof untold} : error_size;
    if (!take_option(argc, argv, i, rows, row_count, parsed, message, room)) {
      failed = true;
      ++i;
    }
  };
  bool options_ended = false;
  int i = 1;
  while (i < argc && is_option_word(argv[i])) {
    if (std::strcmp(argv[i], "--") == 0) {
      options_ended = true;
      ++i;
      break;
    }
    take(i);
  }
  if (i < argc) parsed.operand = argv[i++];
  while (i < argc) {
    const char* word = argv[i];
    if (!options_ended && is_option_word(word)) {
      if (!failed) {
        std::snprintf(error, static_cast<size_t>(error_size),
                      "option '%s' after DIGITS; options go before DIGITS", Quoted(word).text);
        failed = true;
      }
      if (std::strcmp(word, "--") == 0) {
        options_ended = true;
        ++i;
      } else {
        take(i);
      }
      continue;
    }
    if (!failed) {
      std::snprintf(error, static_cast<size_t>(error_size),
                    "a second operand '%s'; one DIGITS operand is accepted, after the options",
                    Quoted(word).text);
      failed = true;
    }
    ++i;
  }
  return !failed;
}

CommandLine read_command_line(int argc, const char* const* argv) {
  ParsedArgs parsed;
  CommandLine c{RunAction::kUsageError, 0, {}};
  const bool parsed_well = parse_arguments(argc, argv, kProgramOptions, kProgramOptionCount, parsed,
                                           c.error, sizeof c.error);
  // Whoever asks for the help or the version gets it, whatever else the words say.
  if (parsed.given[kOptionHelp]) return CommandLine{RunAction::kHelp, 0, {}};
  if (parsed.given[kOptionVersion]) return CommandLine{RunAction::kVersion, 0, {}};
  if (!parsed_well) return c;
  int32_t threads = 0;
  if (parsed.given[kOptionThreads] &&
      !read_thread_count(parsed.value[kOptionThreads], threads, c.error, sizeof c.error)) {
    return c;
  }
  CommandLine line = parsed.operand == nullptr ? CommandLine{RunAction::kPrompt, 0, {}}
                                               : from_count_text(parsed.operand);
  line.threads = threads;
  line.verify = parsed.given[kOptionVerify];
  return line;
}

CommandLine read_prompted_count(FILE* in) {
  char line[kMaxAnswerLength + 1];
  bool too_long = false;
  bool has_nul = false;
  CommandLine c{RunAction::kUsageError, 0, {}};
  if (!read_answer_line(in, line, sizeof line, too_long, has_nul)) {
    std::snprintf(c.error, sizeof c.error, "no digit count before the end of input; %s",
                  kDigitsAccepted);
    return c;
  }
  // A NUL would end the text before the rest of the line were seen, and a count of
  // whatever preceded it is not the answer given.
  if (has_nul) {
    std::snprintf(c.error, sizeof c.error, "NUL character in the answer; %s", kDigitsAccepted);
    return c;
  }
  if (too_long) {
    char what[64];
    std::snprintf(what, sizeof what, "answer longer than %" PRId32 " characters", kMaxAnswerLength);
    return usage_error(what, line);
  }
  return from_count_text(line);
}

const char* help_text() {
  return "usage: agmpi [OPTION]... [DIGITS]\n"
         "Computes DIGITS decimal digits of pi by the Gauss-Legendre AGM with FFT\n"
         "multiplication and writes exactly DIGITS decimals to the file piDIGITS.txt\n"
         "in the current folder, once every product has passed its range, rounding\n"
         "and digit-sum checks and the error bound clears the decimals after them.\n"
         "DIGITS is a whole number from 1 to 2147483647; without it the program asks\n"
         "for the count and waits for RETURN at the end.\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "  -t, --threads N\n"
         "                 run with N worker threads, 1 to 1024 (-tN and --threads=N\n"
         "                 too; default: the processors the program may run on); -t 1\n"
         "                 starts no thread\n"
         "      --verify   compute the decimals a second time at another transform\n"
         "                 length and write the file only when every decimal agrees\n"
         "  --             end the options: the next word is DIGITS, whatever it\n"
         "                 looks like\n"
         "\n"
         "Environment:\n"
         "  AGMPI_ISA      the build of the vector code: portable or avx2 (default: the\n"
         "                 fastest this processor runs)\n"
         "\n"
         "Exit status:\n"
         "  0  a complete run, --help or --version\n"
         "  1  the memory or a worker thread cannot be had\n"
         "  2  usage error (count, option, thread count, AGMPI_ISA)\n"
         "  3  the folder or the result file cannot be written\n"
         "  4  the result cannot be trusted (stalled schedule, AGM not settled, failed\n"
         "     product check, decimals not cleared by the error bound, --verify's\n"
         "     computations disagree); no file is written\n"
         "  5  standard output failed while the result file is complete (3 takes\n"
         "     precedence)\n";
}

}  // namespace agmpi
