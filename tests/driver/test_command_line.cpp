// The command line and the prompted answer: which words are options, operands and
// values, and what every kind of mistake is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/text_stream.h"

namespace agmpi {
namespace {

using namespace std::string_literals;

// argv for a list of words, the program's name first.
struct Argv {
  explicit Argv(const std::vector<std::string>& words) : storage(words) {
    pointers.push_back("agmpi");
    for (const std::string& w : storage) pointers.push_back(w.c_str());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(pointers.size()) - 1; }
  std::vector<std::string> storage;
  std::vector<const char*> pointers;
};

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  // A long word by its start and its length, so that a failure stays readable.
  for (const std::string& w : words) {
    s += w.size() <= 60 ? "[" + w + "]"
                        : "[" + w.substr(0, 60) + "... " + std::to_string(w.size()) + "]";
  }
  return s;
}

// A table with a value option, as the program's own grows one: its forms -t N, -tN,
// --threads N and --threads=N, and its missing value. After a mistake the words are
// still read for their options, -h among them, while the message names the first one.
TEST(ParseArguments, OptionsValuesAndOperands) {
  const OptionRow rows[] = {{'h', "help", false}, {'\0', "version", false}, {'t', "threads", true}};
  struct Case {
    std::vector<std::string> words;
    bool ok;
    const char* operand;  // null: none
    bool help;
    const char* threads;  // null: not given
    std::string error;    // the whole message, when not ok
  };
  const std::string options = "; the options are -h, --help, --version, -t N, --threads N";
  const std::string before = "; options go before DIGITS";
  const std::string one = "; one DIGITS operand is accepted, after the options";
  const std::string nines(5000, '9');
  const Case cases[] = {
      {{}, true, nullptr, false, nullptr, ""},
      {{"1000"}, true, "1000", false, nullptr, ""},
      {{"-h"}, true, nullptr, true, nullptr, ""},
      {{"--help", "1000"}, true, "1000", true, nullptr, ""},
      {{"-t", "4", "1000"}, true, "1000", false, "4", ""},
      {{"-t4", "1000"}, true, "1000", false, "4", ""},
      {{"--threads", "4"}, true, nullptr, false, "4", ""},
      {{"--threads=4", "1000"}, true, "1000", false, "4", ""},
      {{"--threads=", "1000"}, true, "1000", false, "", ""},    // an empty value is the value's to
                                                                // refuse
      {{"-t", "2", "-t", "8"}, true, nullptr, false, "8", ""},  // the last one counts
      {{"-t", "-h"}, true, nullptr, false, "-h", ""},           // a value is taken as it is
      // Negative numbers and "-" are operands, "--" ends the options.
      {{"-5"}, true, "-5", false, nullptr, ""},
      {{"--5"}, true, "--5", false, nullptr, ""},
      {{"-"}, true, "-", false, nullptr, ""},
      {{"--", "-h"}, true, "-h", false, nullptr, ""},
      {{"--", "--"}, true, "--", false, nullptr, ""},
      {{"--"}, true, nullptr, false, nullptr, ""},
      // Options come before the operand; one after it is still read, its value too.
      {{"1000", "-h"}, false, nullptr, true, nullptr, "option '-h' after DIGITS" + before},
      {{"1000", "-t", "2", "-h"}, false, nullptr, true, "2", "option '-t' after DIGITS" + before},
      {{"1", "--threads"},
       false,
       nullptr,
       false,
       nullptr,
       "option '--threads' after DIGITS" + before},
      {{"1", "--", "-h"}, false, nullptr, false, nullptr, "option '--' after DIGITS" + before},
      {{"1000", "2000"}, false, nullptr, false, nullptr, "a second operand '2000'" + one},
      {{"1000", "2000", "-h"}, false, nullptr, true, nullptr, "a second operand '2000'" + one},
      {{"--", "1", "2"}, false, nullptr, false, nullptr, "a second operand '2'" + one},
      {{"--", "1", "-h"}, false, nullptr, false, nullptr, "a second operand '-h'" + one},
      {{"-x"}, false, nullptr, false, nullptr, "unknown option '-x'" + options},
      {{"-x", "-h", "-y"}, false, nullptr, true, nullptr, "unknown option '-x'" + options},
      {{"-5x"}, false, nullptr, false, nullptr, "unknown option '-5x'" + options},
      {{"--hel"}, false, nullptr, false, nullptr, "unknown option '--hel'" + options},
      {{"--helpme"}, false, nullptr, false, nullptr, "unknown option '--helpme'" + options},
      {{"-hh"}, false, nullptr, false, nullptr, "unknown option '-hh'" + options},
      {{"---"}, false, nullptr, false, nullptr, "unknown option '---'" + options},
      {{"--help=yes"},
       false,
       nullptr,
       false,
       nullptr,
       "unexpected value in option '--help=yes'" + options},
      {{"-t"}, false, nullptr, false, nullptr, "option without its value '-t'" + options},
      {{"--threads"},
       false,
       nullptr,
       false,
       nullptr,
       "option without its value '--threads'" + options},
      // A long word is quoted by its first 40 characters, and the message still ends with
      // what is accepted.
      {{"--" + std::string(38, 'x')},
       false,
       nullptr,
       false,
       nullptr,
       "unknown option '--" + std::string(38, 'x') + "'" + options},
      {{"--" + std::string(39, 'x')},
       false,
       nullptr,
       false,
       nullptr,
       "unknown option '--" + std::string(38, 'x') + "...'" + options},
      {{"1", std::string(5000, '2')},
       false,
       nullptr,
       false,
       nullptr,
       "a second operand '" + std::string(40, '2') + "...'" + one},
      {{"1", "--threads=" + nines},
       false,
       nullptr,
       false,
       nines.c_str(),
       "option '--threads=" + std::string(30, '9') + "...' after DIGITS" + before},
  };
  for (const Case& c : cases) {
    const Argv argv(c.words);
    ParsedArgs parsed;
    char error[256];
    const bool ok =
        parse_arguments(argv.argc(), argv.pointers.data(), rows, 3, parsed, error, sizeof error);
    const std::string words = joined(c.words);
    ASSERT_EQ(ok, c.ok) << words << ": " << error;
    EXPECT_EQ(parsed.given[0], c.help) << words;
    EXPECT_EQ(parsed.given[2], c.threads != nullptr) << words;
    if (c.threads != nullptr && parsed.given[2]) {
      EXPECT_STREQ(parsed.value[2], c.threads) << words;
    }
    if (!ok) {
      EXPECT_EQ(std::string(error), c.error) << words;
      continue;
    }
    EXPECT_EQ(parsed.operand == nullptr, c.operand == nullptr) << words;
    if (c.operand != nullptr && parsed.operand != nullptr) {
      EXPECT_STREQ(parsed.operand, c.operand) << words;
    }
    EXPECT_FALSE(parsed.given[1]) << words;
  }
}

// The action read, and for a usage error the whole message: c_error, followed by accepted
// where it names only the mistake.
void expect_action_and_message(const CommandLine& line, RunAction action,
                               const std::string& c_error, const char* accepted,
                               const std::string& words) {
  EXPECT_EQ(line.action, action) << words << ": " << line.error;
  if (action != RunAction::kUsageError) return;
  std::string expected = c_error;
  if (expected.find(';') == std::string::npos) expected += accepted;
  EXPECT_EQ(std::string(line.error), expected) << words;
}

TEST(ReadCommandLine, ActionsCountsAndMessages) {
  struct Case {
    std::vector<std::string> words;
    RunAction action;
    int32_t digits;
    std::string error;  // the whole message, for a usage error
  };
  const char* accepted = "; DIGITS is a whole number from 1 to 2147483647";
  const std::string before = "; options go before DIGITS";
  const Case cases[] = {
      {{}, RunAction::kPrompt, 0, ""},
      {{"--"}, RunAction::kPrompt, 0, ""},
      {{"1000"}, RunAction::kRun, 1000, ""},
      {{" +1000 "}, RunAction::kRun, 1000, ""},
      {{"--", "1"}, RunAction::kRun, 1, ""},
      {{"2147483647"}, RunAction::kRun, INT32_MAX, ""},
      {{"-h"}, RunAction::kHelp, 0, ""},
      // --help and --version answer whatever else the words say.
      {{"--help", "12abc"}, RunAction::kHelp, 0, ""},
      {{"--help", "extra", "words"}, RunAction::kHelp, 0, ""},
      {{"-x", "--help", "-y"}, RunAction::kHelp, 0, ""},
      {{"1000", "-h"}, RunAction::kHelp, 0, ""},
      {{"--version"}, RunAction::kVersion, 0, ""},
      {{"--version", "--help"}, RunAction::kHelp, 0, ""},
      {{"1", "2", "--version"}, RunAction::kVersion, 0, ""},
      {{"--version", "-t"}, RunAction::kVersion, 0, ""},
      // After "--" they are operands.
      {{"--", "--help"}, RunAction::kUsageError, 0, "digit count not a decimal number '--help'"},
      {{"1", "--", "--help"}, RunAction::kUsageError, 0, "option '--' after DIGITS" + before},
      {{"0"}, RunAction::kUsageError, 0, "digit count out of range '0'"},
      {{"2147483648"}, RunAction::kUsageError, 0, "digit count out of range '2147483648'"},
      {{"-5"}, RunAction::kUsageError, 0, "negative digit count '-5'"},
      {{"--", "-5"}, RunAction::kUsageError, 0, "negative digit count '-5'"},
      {{""}, RunAction::kUsageError, 0, "no digit count given ''"},
      {{"12abc"}, RunAction::kUsageError, 0, "digit count not a decimal number '12abc'"},
      {{"1", "2"},
       RunAction::kUsageError,
       0,
       "a second operand '2'; one DIGITS operand is accepted, after the options"},
      {{"-v"},
       RunAction::kUsageError,
       0,
       "unknown option '-v'; the options are -h, --help, --version, -t N, --threads N, --verify"},
      {{"10", "--version=2"},
       RunAction::kUsageError,
       0,
       "option '--version=2' after DIGITS" + before},
      // A long count is quoted by its first 40 characters, never half a UTF-8 character.
      {{std::string(40, '1')},
       RunAction::kUsageError,
       0,
       "digit count out of range '" + std::string(40, '1') + "'"},
      {{std::string(10000, '1')},
       RunAction::kUsageError,
       0,
       "digit count out of range '" + std::string(40, '1') + "...'"},
      {{std::string(39, '1') + "\u00e9" + std::string(100, '1')},
       RunAction::kUsageError,
       0,
       "digit count not a decimal number '" + std::string(39, '1') + "...'"},
      {{std::string(38, '1') + "\u00e9" + std::string(100, '1')},
       RunAction::kUsageError,
       0,
       "digit count not a decimal number '" + std::string(38, '1') + "\u00e9...'"},
  };
  for (const Case& c : cases) {
    const Argv argv(c.words);
    const CommandLine line = read_command_line(argv.argc(), argv.pointers.data());
    const std::string words = joined(c.words);
    expect_action_and_message(line, c.action, c.error, accepted, words);
    if (c.action == RunAction::kRun) {
      EXPECT_EQ(line.digits, c.digits) << words;
    }
  }
}

// The worker count in all four spellings, its range and its mistakes; options come
// before the count, and after "--" a -t is an operand.
TEST(ReadCommandLine, ThreadCounts) {
  struct Case {
    std::vector<std::string> words;
    RunAction action;
    int32_t threads;    // 0: not given
    std::string error;  // the whole message before "; ", for a usage error
  };
  const Case cases[] = {
      {{"1000"}, RunAction::kRun, 0, ""},
      {{"-t", "3", "1000"}, RunAction::kRun, 3, ""},
      {{"-t3", "1000"}, RunAction::kRun, 3, ""},
      {{"--threads", "1024", "1000"}, RunAction::kRun, 1024, ""},
      {{"--threads=1", "1000"}, RunAction::kRun, 1, ""},
      {{"-t", " +7 ", "1000"}, RunAction::kRun, 7, ""},
      {{"-t", "2", "-t", "5", "1000"}, RunAction::kRun, 5, ""},
      {{"-t", "2", "--", "1000"}, RunAction::kRun, 2, ""},
      {{"-t", "2"}, RunAction::kPrompt, 2, ""},
      {{"-t", "2", "--"}, RunAction::kPrompt, 2, ""},
      {{"-t", "0", "--help"}, RunAction::kHelp, 0, ""},  // help needs no good count either
      {{"-t", "0", "1000"}, RunAction::kUsageError, 0, "thread count out of range '0'"},
      {{"-t1025", "1000"}, RunAction::kUsageError, 0, "thread count out of range '1025'"},
      {{"--threads=99999999999"},
       RunAction::kUsageError,
       0,
       "thread count out of range '99999999999'"},
      {{"-t", "-1", "1000"}, RunAction::kUsageError, 0, "negative thread count '-1'"},
      {{"-t", "two", "1000"}, RunAction::kUsageError, 0, "thread count not a decimal number 'two'"},
      {{"-t2.5"}, RunAction::kUsageError, 0, "thread count not a decimal number '2.5'"},
      {{"--threads=", "1000"}, RunAction::kUsageError, 0, "no thread count given ''"},
      {{"-t", "0", "12abc"}, RunAction::kUsageError, 0, "thread count out of range '0'"},
      {{"-t"},
       RunAction::kUsageError,
       0,
       "option without its value '-t'; the options are -h, --help, --version, -t N, --threads N, "
       "--verify"},
      {{"-t", std::string(300, '9'), "1000"},
       RunAction::kUsageError,
       0,
       "thread count out of range '" + std::string(40, '9') + "...'"},
      // An option after the count is told as such, however it is spelt.
      {{"1000", "-t", "2"},
       RunAction::kUsageError,
       0,
       "option '-t' after DIGITS; options go before DIGITS"},
      {{"1000", "--threads=2"},
       RunAction::kUsageError,
       0,
       "option '--threads=2' after DIGITS; options go before DIGITS"},
      {{"1000", "-t0"},
       RunAction::kUsageError,
       0,
       "option '-t0' after DIGITS; options go before DIGITS"},
      {{"--", "-t", "2"},
       RunAction::kUsageError,
       0,
       "a second operand '2'; one DIGITS operand is accepted, after the options"},
  };
  for (const Case& c : cases) {
    const Argv argv(c.words);
    const CommandLine line = read_command_line(argv.argc(), argv.pointers.data());
    const std::string words = joined(c.words);
    expect_action_and_message(line, c.action, c.error,
                              "; the thread count is a whole number from 1 to 1024", words);
    if (c.action == RunAction::kRun || c.action == RunAction::kPrompt) {
      EXPECT_EQ(line.threads, c.threads) << words;
    }
  }
}

TEST(AvailableProcessors, AtLeastOneAndNoMoreThanTheLargestCount) {
  const int32_t processors = available_processors();
  EXPECT_GE(processors, 1);
  EXPECT_LE(processors, kMaxThreads);
}

// A line as a stream reads it, or the null device for none; the text lives in storage.
FILE* input_of(std::string& storage) {
  return agmpi_test::text_stream(storage);
}

// The label of an input in a failure: its length and its first characters.
std::string label_of(const std::string& input) {
  return std::to_string(input.size()) + " characters [" + input.substr(0, 60) + "]";
}

TEST(ReadPromptedCount, TheAnswerFollowsTheOperandsRules) {
  struct Case {
    std::string input;
    RunAction action;
    int32_t digits;
    std::string error;  // the whole message, for a usage error
  };
  const std::string longest(kMaxAnswerLength, '1');
  const Case cases[] = {
      {"1000\n", RunAction::kRun, 1000, ""},
      {"  +1000\t\n", RunAction::kRun, 1000, ""},
      {"1000", RunAction::kRun, 1000, ""},  // the end of input ends the line
      // The longest answer is read whole: blanks around a count, or one long number.
      {std::string(kMaxAnswerLength - 4, ' ') + "1000\n", RunAction::kRun, 1000, ""},
      {std::string(kMaxAnswerLength - 5, ' ') + "1000\r\n", RunAction::kRun, 1000, ""},
      {longest + "\n", RunAction::kUsageError, 0,
       "digit count out of range '" + longest.substr(0, 40) + "...'"},
      {longest + "1\n", RunAction::kUsageError, 0,
       "answer longer than 4096 characters '" + longest.substr(0, 40) + "...'"},
      {std::string(kMaxAnswerLength, ' ') + "1000\n", RunAction::kUsageError, 0,
       "answer longer than 4096 characters '" + std::string(40, ' ') + "...'"},
      {"\n", RunAction::kUsageError, 0, "no digit count given ''"},
      {"", RunAction::kUsageError, 0, "no digit count before the end of input"},
      {"-5\n", RunAction::kUsageError, 0, "negative digit count '-5'"},
      {"1000 and more\n", RunAction::kUsageError, 0,
       "digit count not a decimal number '1000 and more'"},
      {"--help\n", RunAction::kUsageError, 0, "digit count not a decimal number '--help'"},
      // A NUL anywhere in the line, even after a good count, is no answer.
      {"12\0junk\n"s, RunAction::kUsageError, 0, "NUL character in the answer"},
      {"1000\0\n"s, RunAction::kUsageError, 0, "NUL character in the answer"},
      {"\0"s, RunAction::kUsageError, 0, "NUL character in the answer"},
      {std::string(kMaxAnswerLength + 100, '\0'), RunAction::kUsageError, 0,
       "NUL character in the answer"},
  };
  for (const Case& c : cases) {
    std::string storage = c.input;
    FILE* in = input_of(storage);
    ASSERT_NE(in, nullptr);
    const CommandLine answer = read_prompted_count(in);
    std::fclose(in);
    const std::string label = label_of(c.input);
    expect_action_and_message(answer, c.action, c.error,
                              "; DIGITS is a whole number from 1 to 2147483647", label);
    if (c.action == RunAction::kRun) {
      EXPECT_EQ(answer.digits, c.digits) << label;
    }
  }
}

// The reader's bound holds for any room, and nothing past it is read: the next read
// (the wait for RETURN) sees the rest. A NUL is told wherever it stands in the line.
TEST(ReadAnswerLine, ReadsNoFurtherThanTheBoundAndTellsOfANul) {
  struct Case {
    std::string input;
    int32_t room;
    bool got_line;
    std::string line;
    bool too_long;
    bool has_nul;
    size_t left;  // the characters the next read sees
  };
  const int32_t bound = kMaxAnswerLength;
  const std::string sevens(bound, '7');
  const Case cases[] = {
      {sevens + "\nnext\n", bound + 1, true, sevens, false, false, 5},
      {sevens + "7\nnext\n", bound + 1, true, sevens, true, false, 6},
      {sevens + "\nnext\n", 16, true, sevens.substr(0, 15), true, false, 5},
      // Input that never ends a line: one character past the bound and no more.
      {std::string(20000, '7'), bound + 1, true, sevens, true, false, 20000 - bound - 1},
      {std::string(20000, '7'), 99, true, sevens.substr(0, 98), true, false, 20000 - bound - 1},
      {sevens + "7", bound + 1, true, sevens, true, false, 0},
      {sevens, bound + 1, true, sevens, false, false, 0},
      {"12\0junk\nnext\n"s, 16, true, "12", false, true, 5},
      {"\0\n"s, 16, true, "", false, true, 0},
      {"abc\0"s, 2, true, "a", true, true, 0},
      // A NUL beyond the bound is not read.
      {sevens + "7" + "\0\n"s, bound + 1, true, sevens, true, false, 2},
      {"", 16, false, "", false, false, 0},
  };
  for (const Case& c : cases) {
    std::string storage = c.input;
    FILE* in = input_of(storage);
    ASSERT_NE(in, nullptr);
    std::vector<char> line(static_cast<size_t>(c.room), 'x');
    bool too_long = false;
    bool has_nul = false;
    const std::string label = label_of(c.input) + " in " + std::to_string(c.room);
    EXPECT_EQ(read_answer_line(in, line.data(), c.room, too_long, has_nul), c.got_line) << label;
    EXPECT_EQ(std::string(line.data()), c.line) << label;
    EXPECT_EQ(too_long, c.too_long) << label;
    EXPECT_EQ(has_nul, c.has_nul) << label;
    size_t left = 0;
    while (std::getc(in) != EOF) ++left;
    EXPECT_EQ(left, c.left) << label;
    std::fclose(in);
  }
}

// A stream whose descriptor is closed (agmpi <&-) fails every read with EBADF: the
// prompt then meets the end of input, and so does the wait for RETURN after it.
TEST(ReadPromptedCount, AClosedDescriptorIsTheEndOfInput) {
  FILE* in = std::fopen(agmpi_test::kNullDevice, "r");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(close(fileno(in)), 0);
  const CommandLine answer = read_prompted_count(in);
  EXPECT_EQ(answer.action, RunAction::kUsageError);
  EXPECT_EQ(std::string(answer.error),
            "no digit count before the end of input; DIGITS is a whole number from 1 to "
            "2147483647");
  EXPECT_NE(std::ferror(in), 0) << "the read did not fail, so the test shows nothing";
  char line[99];
  bool too_long = true;
  EXPECT_FALSE(read_answer_line(in, line, sizeof line, too_long));
  EXPECT_FALSE(too_long);
  std::fclose(in);
}

TEST(ExitStatusFor, EveryFailedComputationIsAnUntrustedResult) {
  EXPECT_EQ(exit_status_for(PiStatus::kOk), kExitOk);
  for (PiStatus s : {PiStatus::kNotConverged, PiStatus::kNegativeRoot, PiStatus::kZeroDenominator,
                     PiStatus::kTextBufferTooSmall, PiStatus::kUnproven}) {
    EXPECT_EQ(exit_status_for(s), kExitUntrusted) << pi_status_message(s);
  }
}

}  // namespace
}  // namespace agmpi
