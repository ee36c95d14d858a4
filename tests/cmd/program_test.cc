// Runs the built program to see exit statuses and which stream gets what.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cmd/usage.h"
#include "support/paths.h"

namespace tovarix {
namespace {

struct outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the program with args, stdin from /dev/null and its own home folder so
// no settings file of the machine is read or written.
outcome runProgram(const std::vector<std::string>& args) {
  std::string dir = testing::tempDir();
  std::string outPath = dir + "/out", errPath = dir + "/err";

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::string prog = testing::programPath();
  std::vector<std::string> argStore = {prog};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "TOVARIX_NO_UPDATE=1",
                                       "LANG=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  outcome o;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return o;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  o.out = slurp(outPath);
  o.err = slurp(errPath);
  return o;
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
