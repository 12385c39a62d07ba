// The command line and the prompted answer: which words are options, operands and
// values, and what every kind of mistake is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace agmpi {
namespace {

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
  for (const std::string& w : words) s += "[" + w + "]";
  return s;
}

// A table with a value option, as the program's own grows one: its forms -t N, -tN,
// --threads N and --threads=N, and its missing value.
TEST(ParseArguments, OptionsValuesAndOperands) {
  const OptionSpec specs[] = {
      {'h', "help", false}, {'\0', "version", false}, {'t', "threads", true}};
  struct Case {
    std::vector<std::string> words;
    bool ok;
    const char* operand;  // null: none
    bool help;
    const char* threads;  // null: not given
    const char* error;    // a part of the message, when not ok
  };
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
      // Options come before the operand.
      {{"1000", "-h"}, false, nullptr, false, nullptr, "second operand '-h'"},
      {{"1000", "2000"}, false, nullptr, false, nullptr, "second operand '2000'"},
      {{"--", "1", "2"}, false, nullptr, false, nullptr, "second operand '2'"},
      {{"-x"}, false, nullptr, false, nullptr, "unknown option '-x'"},
      {{"-5x"}, false, nullptr, false, nullptr, "unknown option '-5x'"},
      {{"--hel"}, false, nullptr, false, nullptr, "unknown option '--hel'"},
      {{"--helpme"}, false, nullptr, false, nullptr, "unknown option '--helpme'"},
      {{"-hh"}, false, nullptr, false, nullptr, "unknown option '-hh'"},
      {{"---"}, false, nullptr, false, nullptr, "unknown option '---'"},
      {{"--help=yes"}, false, nullptr, false, nullptr, "unexpected value in option '--help=yes'"},
      {{"-t"}, false, nullptr, false, nullptr, "option without its value '-t'"},
      {{"1", "--threads"}, false, nullptr, false, nullptr, "second operand '--threads'"},
      {{"--threads"}, false, nullptr, false, nullptr, "option without its value '--threads'"},
  };
  for (const Case& c : cases) {
    const Argv argv(c.words);
    ParsedArgs parsed;
    char error[256];
    const bool ok =
        parse_arguments(argv.argc(), argv.pointers.data(), specs, 3, parsed, error, sizeof error);
    const std::string words = joined(c.words);
    ASSERT_EQ(ok, c.ok) << words << ": " << error;
    if (!ok) {
      EXPECT_NE(std::string(error).find(c.error), std::string::npos) << words << ": " << error;
      // Every option message says what is accepted.
      if (std::string(c.error).find("option") != std::string::npos) {
        EXPECT_NE(
            std::string(error).find("; the options are -h, --help, --version, -t N, --threads N"),
            std::string::npos)
            << error;
      }
      continue;
    }
    EXPECT_EQ(parsed.operand == nullptr, c.operand == nullptr) << words;
    if (c.operand != nullptr && parsed.operand != nullptr) {
      EXPECT_STREQ(parsed.operand, c.operand) << words;
    }
    EXPECT_EQ(parsed.given[0], c.help) << words;
    EXPECT_FALSE(parsed.given[1]) << words;
    EXPECT_EQ(parsed.given[2], c.threads != nullptr) << words;
    if (c.threads != nullptr && parsed.given[2]) {
      EXPECT_STREQ(parsed.value[2], c.threads) << words;
    }
  }
}

// The action read, and for a usage error the whole message: c_error, followed by accepted
// where it names only the mistake.
void expect_action_and_message(const CommandLine& line, RunAction action, const char* c_error,
                               const char* accepted, const std::string& words) {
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
    const char* error;  // the whole message, for a usage error
  };
  const char* accepted = "; DIGITS is a whole number from 1 to 2147483647";
  const Case cases[] = {
      {{}, RunAction::kPrompt, 0, ""},
      {{"--"}, RunAction::kPrompt, 0, ""},
      {{"1000"}, RunAction::kRun, 1000, ""},
      {{" +1000 "}, RunAction::kRun, 1000, ""},
      {{"--", "1"}, RunAction::kRun, 1, ""},
      {{"2147483647"}, RunAction::kRun, INT32_MAX, ""},
      {{"-h"}, RunAction::kHelp, 0, ""},
      {{"--help", "12abc"}, RunAction::kHelp, 0, ""},  // help needs no good count
      {{"--version"}, RunAction::kVersion, 0, ""},
      {{"--version", "--help"}, RunAction::kHelp, 0, ""},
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
       "unknown option '-v'; the options are -h, --help, --version, -t N, --threads N"},
      {{"--help", "1", "2"},
       RunAction::kUsageError,
       0,
       "a second operand '2'; one DIGITS operand is accepted, after the options"},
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
    const char* error;  // the whole message before "; ", for a usage error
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
       "option without its value '-t'; the options are -h, --help, --version, -t N, --threads N"},
      {{"1000", "-t", "2"},
       RunAction::kUsageError,
       0,
       "a second operand '-t'; one DIGITS operand is accepted, after the options"},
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

TEST(ReadPromptedCount, TheAnswerFollowsTheOperandsRules) {
  struct Case {
    std::string input;
    RunAction action;
    int32_t digits;
    const char* error;
  };
  const Case cases[] = {
      {"1000\n", RunAction::kRun, 1000, ""},
      {"  +1000\t\n", RunAction::kRun, 1000, ""},
      {"1000", RunAction::kRun, 1000, ""},  // the end of input ends the line
      {"\n", RunAction::kUsageError, 0, "no digit count given"},
      {"", RunAction::kUsageError, 0, "no digit count before the end of input"},
      {"-5\n", RunAction::kUsageError, 0, "negative digit count '-5'"},
      {"1000 and more\n", RunAction::kUsageError, 0, "not a decimal number '1000 and more'"},
      {"--help\n", RunAction::kUsageError, 0, "not a decimal number '--help'"},
      {std::string(200, '1') + "\n", RunAction::kUsageError, 0, "answer too long"},
  };
  for (const Case& c : cases) {
    std::string storage = c.input;
    FILE* in = storage.empty() ? std::fopen("/dev/null", "r")
                               : fmemopen(storage.data(), storage.size(), "r");
    ASSERT_NE(in, nullptr);
    const CommandLine answer = read_prompted_count(in);
    std::fclose(in);
    EXPECT_EQ(answer.action, c.action) << c.input << ": " << answer.error;
    if (c.action == RunAction::kRun) {
      EXPECT_EQ(answer.digits, c.digits) << c.input;
    }
    if (c.action == RunAction::kUsageError) {
      EXPECT_NE(std::string(answer.error).find(c.error), std::string::npos) << answer.error;
      EXPECT_NE(std::string(answer.error).find("; DIGITS is a whole number from 1 to 2147483647"),
                std::string::npos)
          << answer.error;
    }
  }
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
