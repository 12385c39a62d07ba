// The contract of the system's side of the result file (platform_file.h), the same on
// Linux and on Windows (under Wine): the file appears under its name only complete and
// byte for byte as written, an end of the run from outside leaves nothing of it, a file
// the system removes with the process is gone once its handle closes, and a name that
// cannot be replaced or a disk without room is known before anything is computed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "support/temp_folder.h"
#include "support/text_stream.h"

namespace agmpi {
namespace {

namespace fs = std::filesystem;
using agmpi_test::list_folder;
using agmpi_test::read_file;
using agmpi_test::write_file;

// An interruption (Ctrl-C, SIGINT) and the status it gives the process, as a death test
// sees it.
#ifdef _WIN32
constexpr int kInterrupt = 0;  // CTRL_C_EVENT
const auto kEndedByEvent = ::testing::ExitedWithCode(static_cast<int>(0xC000013AU));
#else
constexpr int kInterrupt = SIGINT;
const auto kEndedByEvent = ::testing::KilledBySignal(SIGINT);
#endif

// Runs the test in a fresh folder of its own.
class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(folder_.path());
  }
  void TearDown() override { fs::current_path(saved_); }

  agmpi_test::TempFolder folder_;
  fs::path saved_;
};

struct KindCase {
  TempKind kind;
  const char* label;
};
constexpr KindCase kKinds[] = {{TempKind::kUnnamedIfPossible, "unnamed if possible"},
                               {TempKind::kNamed, "named"}};

TEST_F(PlatformFile, TheFileAppearsUnderItsNameOnlyCompleteAndAsWritten) {
  // Line ends, a carriage return and a NUL pass as they are: the file is no text stream.
  const std::string text = std::string("3.\n\n1415\r\n") + '\0' + "e0\n";
  for (const KindCase& k : kKinds) {
    write_file("pi16.txt", "an older result\n");
    ResultFile file{};
    ASSERT_EQ(file_create_temp(k.kind, file), 0) << k.label;
    ASSERT_NE(file.handle, kNoFile) << k.label;
    if (k.kind == TempKind::kNamed) {
      EXPECT_TRUE(file.named && !file.vanishes);
    }
    ASSERT_EQ(file_reserve(file, 4096), 0) << k.label;
    ASSERT_EQ(file_rewind(file), 0) << k.label;
    ASSERT_EQ(file_write(file, "junk that the rewind overwrites", 31), 0) << k.label;
    ASSERT_EQ(file_rewind(file), 0) << k.label;
    ASSERT_EQ(file_write(file, text.data(), text.size()), 0) << k.label;
    ASSERT_EQ(file_finish(file, static_cast<int64_t>(text.size())), 0) << k.label;
    // Read back from an offset inside the text, in blocks smaller than it.
    char block[4];
    int error = 0;
    std::string back;
    for (int64_t at = 2, got; (got = file_read_at(file, at, block, sizeof block, error)) > 0;
         at += got) {
      back.append(block, static_cast<size_t>(got));
    }
    EXPECT_EQ(error, 0) << k.label;
    EXPECT_EQ(back, text.substr(2)) << k.label;
    // Until the move the older result stands as it was.
    EXPECT_EQ(read_file("pi16.txt"), "an older result\n") << k.label;
    ASSERT_EQ(file_put_in_place(file, "pi16.txt"), 0) << k.label;
    EXPECT_EQ(file_sync_folder(), 0) << k.label;
    file_close(file);
    EXPECT_EQ(file.handle, kNoFile) << k.label;
    EXPECT_EQ(read_file("pi16.txt"), text) << k.label;
    EXPECT_EQ(list_folder("."), "pi16.txt ") << k.label;
  }
}

TEST_F(PlatformFile, ADiscardedFileLeavesNothing) {
  for (const KindCase& k : kKinds) {
    ResultFile file{};
    ASSERT_EQ(file_create_temp(k.kind, file), 0) << k.label;
    ASSERT_EQ(file_write(file, "3.\n", 3), 0) << k.label;
    file_discard(file);
    EXPECT_EQ(file.handle, kNoFile) << k.label;
    EXPECT_EQ(list_folder("."), "") << k.label;
  }
}

// What a kill that no handler sees does to the file: the process's end closes its
// handle, and nothing else happens.
TEST_F(PlatformFile, AFileTheSystemRemovesIsGoneOnceItsHandleCloses) {
  ResultFile file{};
  ASSERT_EQ(file_create_temp(TempKind::kUnnamedIfPossible, file), 0);
  if (!file.vanishes) {
    file_discard(file);
    GTEST_SKIP() << "this file system keeps no file that vanishes with the process";
  }
  ASSERT_EQ(file_write(file, "3.\n", 3), 0);
  ASSERT_EQ(file_finish(file, 3), 0);
  file_close(file);
  EXPECT_EQ(list_folder("."), "");
}

// Ctrl-C on Windows, SIGINT on Linux, through the handler's own path, at the time a run
// stops in the middle of writing: the old result stands, the temporary file is gone and
// the process ends with the event's status. The folder reaches the child through the
// environment, since a Windows death test runs the test again from its start. On Linux
// the child is a plain fork (no thread runs here): a re-executed test binary cannot start
// under a user-mode emulator, which runs the cross builds' tests.
TEST_F(PlatformFile, AnEndEventLeavesNothingButTheOldResult) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string folder = fs::current_path().generic_string();
  const char* inherited = std::getenv("AGMPI_TEST_CONTRACT_FOLDER");
  const std::string where = inherited != nullptr ? inherited : folder;
  if (inherited == nullptr) {
#ifdef _WIN32
    _putenv_s("AGMPI_TEST_CONTRACT_FOLDER", where.c_str());
#else
    setenv("AGMPI_TEST_CONTRACT_FOLDER", where.c_str(), 1);
#endif
  }
  for (const KindCase& k : kKinds) {
    write_file(where + "/pi16.txt", "an older result\n");
    EXPECT_EXIT(
        {
          fs::current_path(where);
          ResultFile file{};
          if (file_create_temp(k.kind, file) != 0 || file_write(file, "3.\n\n14", 6) != 0) {
            std::_Exit(99);
          }
          end_run_by(kInterrupt);
        },
        kEndedByEvent, "")
        << k.label;
    EXPECT_EQ(list_folder(where), "pi16.txt ") << k.label;
    EXPECT_EQ(read_file(where + "/pi16.txt"), "an older result\n") << k.label;
  }
}

// A folder under the result's name, and on Windows a read-only file, which no move
// replaces, are known before the work; on Linux a read-only file is replaced like any.
TEST_F(PlatformFile, ANameThatCannotBeReplacedIsKnownBeforeTheWork) {
  EXPECT_EQ(file_name_blocked("pi16.txt"), 0) << "no file";
  write_file("pi16.txt", "an older result\n");
  EXPECT_EQ(file_name_blocked("pi16.txt"), 0) << "a file";
  fs::permissions("pi16.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef _WIN32
  EXPECT_NE(file_name_blocked("pi16.txt"), 0) << "a read-only file";
#else
  EXPECT_EQ(file_name_blocked("pi16.txt"), 0) << "a read-only file";
  ResultFile file{};
  ASSERT_EQ(file_create_temp(TempKind::kUnnamedIfPossible, file), 0);
  ASSERT_EQ(file_put_in_place(file, "pi16.txt"), 0);
  file_close(file);
  EXPECT_EQ(read_file("pi16.txt"), "");
#endif
  fs::permissions("pi16.txt", fs::perms::owner_all);
  fs::remove("pi16.txt");
  fs::create_directory("pi16.txt");
  EXPECT_NE(file_name_blocked("pi16.txt"), 0) << "a folder";
  FILE* err = agmpi_test::temporary_file();
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(result_name_free(16, err));
  std::rewind(err);
  char line[160] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_EQ(std::string(line).rfind("agmpi: cannot replace pi16.txt: ", 0), 0u) << line;
  std::fclose(err);
}

// A disk without room for the file fails the reservation, which comes before the work,
// and the run's report of it leaves nothing behind.
TEST_F(PlatformFile, ADiskWithoutRoomIsKnownBeforeTheWork) {
  constexpr int64_t kBeyondAnyDisk = int64_t{1} << 60;
  for (const KindCase& k : kKinds) {
    ResultFile file{};
    ASSERT_EQ(file_create_temp(k.kind, file), 0) << k.label;
    FILE* err = agmpi_test::temporary_file();
    ASSERT_NE(err, nullptr);
    EXPECT_FALSE(reserve_result_file(file, kBeyondAnyDisk, err)) << k.label;
    EXPECT_EQ(file.handle, kNoFile) << k.label;
    EXPECT_EQ(list_folder("."), "") << k.label;
    std::rewind(err);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr) << k.label;
    EXPECT_EQ(std::string(line).rfind(
                  "agmpi: cannot reserve 1152921504606846976 bytes for the result file: ", 0),
              0u)
        << line;
    std::fclose(err);
  }
}

}  // namespace
}  // namespace agmpi
