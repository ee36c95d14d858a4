// Runs the built program to see exit statuses and which stream gets what.
#include <gtest/gtest.h>

#include "cmd/usage.h"
#include "support/paths.h"
#include "support/run_command.h"

namespace tovarix {
namespace {

using outcome = testing::commandRun;

// Runs the program with args, stdin from /dev/null and its own home folder so
// no settings file of the machine is read or written.
outcome runProgram(const std::vector<std::string>& args) {
  std::string dir = testing::tempDir();
  std::vector<std::string> argv = testing::programCommand(testing::programPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runCommand(argv, {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "TOVARIX_NO_UPDATE=1",
                                    "LANG=C", "PATH=/usr/bin:/bin"});
}

TEST(Program, VersionOnStdout) {
  auto o = runProgram({"-V"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "tovarix 0.2.3\n");
  EXPECT_EQ(o.err, "");
}

TEST(Program, ParseErrorPrintsUsageOnStderr) {
  auto o = runProgram({"-t", "2"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tovarix: invalid value \"2\" for flag -t: parse error\n\n" + usageText());
}

TEST(Program, HelpOnStdout) {
  auto o = runProgram({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, usageText());
  EXPECT_EQ(o.err, "");
}

TEST(Program, OfflineListing) {
  auto o = runProgram({"--offline", "--list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("lab ", 0), 0u) << o.out;
  EXPECT_EQ(o.out.find('\33'), std::string::npos);
  EXPECT_EQ(o.err, "");
}

TEST(Program, ListFileFailureExitsWithOne) {
  auto o = runProgram({"--resolvers", "/nonexistent/list.json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("tovarix: ", 0), 0u) << o.err;
}

TEST(Program, RangeErrorExitsWithTwo) {
  auto o = runProgram({"--offline", "-n", "101"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tovarix: --rounds 2\u2013100, --concurrency \u2265 1, --timeout \u2265 100ms\n");
}

}  // namespace
}  // namespace tovarix
