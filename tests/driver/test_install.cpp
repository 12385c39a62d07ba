// The install step puts the program and its manual page under a prefix, and the
// installed program runs on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "support/program_runner.h"

#ifndef AGMPI_EXE_EMULATOR
// Stands unquoted before the program's path in both commands below, so the shell splits a value
// with blanks into a command and its arguments.
#define AGMPI_EXE_EMULATOR ""
#endif

namespace agmpi {
namespace {

TEST(Install, IntoATemporaryPrefixAndRunOnce) {
  agmpi_test::TempFolder prefix;
  const std::string install = std::string("'") + AGMPI_CMAKE + "' --install '" + AGMPI_BUILD_DIR +
                              "' --prefix '" + prefix.path() + "' > '" +
                              prefix.file("install.log") + "' 2>&1";
  // The log lies in the prefix itself, which exists before the shell opens the redirection. A
  // failed install stops the test here, since what follows needs its files.
  ASSERT_EQ(std::system(install.c_str()), 0) << agmpi_test::read_file(prefix.file("install.log"));
  const std::string program = prefix.file("bin/agmpi");
  const std::string page = prefix.file("share/man/man1/agmpi.1");
  ASSERT_TRUE(agmpi_test::file_exists(program));
  const std::string manual = agmpi_test::read_file(page);
  // The page is searched as roff source, where the hyphens of --version are each written with a
  // backslash.
  for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH RESULT FILE",
                              ".SH EXAMPLE", "\\-\\-version"}) {
    EXPECT_NE(manual.find(section), std::string::npos) << section;
  }
  // The installed program, run from a folder of its own.
  agmpi_test::TempFolder work;
  // The cd makes work the current folder, where the result file and both redirected streams land;
  // the && keeps the program from running elsewhere if it fails.
  const std::string run = "cd '" + work.path() + "' && " + AGMPI_EXE_EMULATOR + " '" + program +
                          "' 100 > out.txt 2> err.txt";
  EXPECT_EQ(std::system(run.c_str()), 0) << agmpi_test::read_file(work.file("err.txt"));
  const std::string out = agmpi_test::read_file(work.file("out.txt"));
  const size_t at = out.find("writing ");
  ASSERT_NE(at, std::string::npos) << out;
  // 8 is the length of "writing ". With "writing pi100.txt...\n" at 0, the dots are found at 17,
  // and 17 - 0 - 8 leaves the 9 characters of pi100.txt.
  const std::string name = out.substr(at + 8, out.find("...\n", at) - at - 8);
  // The 14 characters are "3.", two line ends and the first ten decimals.
  EXPECT_EQ(agmpi_test::read_file(work.file(name)).substr(0, 14), "3.\n\n1415926535");
  const std::string version = std::string(AGMPI_EXE_EMULATOR) + " '" + program + "' --version > '" +
                              work.file("version.txt") + "'";
  EXPECT_EQ(std::system(version.c_str()), 0);
  EXPECT_EQ(agmpi_test::read_file(work.file("version.txt")),
            "agmpi ver. LG1.1.2-MP1.5.2a.memsave\n");
}

}  // namespace
}  // namespace agmpi
