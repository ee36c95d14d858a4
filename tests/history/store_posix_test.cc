#include "history/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "platform/read_file.h"
#include "platform/self_exe.h"
#include "sample_run.h"
#include "support/paths.h"

namespace tovarix {
namespace {

constexpr std::int64_t kT0 = 1797600000;
constexpr std::size_t kReadCap = 64u << 20;
constexpr const char* kWriterVar = "TOVARIX_TEST_HISTORY_WRITER";
constexpr int kWriterRunsAtMost = 2000;  // the child stops by itself if nobody kills it
constexpr int kCopies = 30;              // a run of 150 targets, as large as a real one

std::string fileBytes(const std::string& path) {
  auto b = readFile(path, kReadCap);
  return b ? *b : std::string("(unreadable)");
}

TEST(HistoryLinks, LinkAsTheFileIsRefusedFoldersMayBeLinks) {
  const std::string dir = testing::tempDir();
  const std::string real = dir + "/real.sqlite";
  {
    auto s = historyStore::open(real);
    ASSERT_TRUE(s) << s.error().text;
  }
  const std::string before = fileBytes(real);
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {{"link to a history", real}, {"dangling link", dir + "/nowhere.sqlite"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string link = dir + "/link" + std::to_string(n++) + ".sqlite";
    std::filesystem::create_symlink(c.target, link);
    auto s = historyStore::open(link);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().detail, "link") << c.what << ": " << s.error().text;
  }
  EXPECT_EQ(fileBytes(real), before);
  EXPECT_FALSE(pathExists(dir + "/nowhere.sqlite")) << "nothing made through the dangling link";

  std::filesystem::create_directories(dir + "/home/state");
  std::filesystem::create_directory_symlink(dir + "/home", dir + "/alias");
  auto viaFolder = historyStore::open(dir + "/alias/state/h.sqlite");
  ASSERT_TRUE(viaFolder) << viaFolder.error().text;
  EXPECT_TRUE(pathExists(dir + "/home/state/h.sqlite"));
}

// The run the writer child records as its n-th: large, and the same for
// the parent to compare with.
runRecord bigRecord(int n) {
  auto s = testing::makeSampleRun(n);
  runRecord rec = recordOf(s.res, {.at = kT0 + n});
  const auto one = rec.targets;
  for (int i = 1; i < kCopies; ++i) rec.targets.insert(rec.targets.end(), one.begin(), one.end());
  return rec;
}

// Not a test of its own: the process the crash test starts and kills.
TEST(HistoryWriterChild, RecordsUntilKilled) {
  const std::string path = getEnv(kWriterVar);
  if (path.empty()) GTEST_SKIP() << "started by HistoryCrash only";
  auto store = historyStore::open(path);
  ASSERT_TRUE(store) << store.error().text;
  for (int n = 0; n < kWriterRunsAtMost; ++n) {
    std::printf("begin %d\n", n);
    std::fflush(stdout);
    auto id = store->record(bigRecord(n));
    ASSERT_TRUE(id) << id.error().text;
    std::printf("done %d %lld\n", n, static_cast<long long>(*id));
    std::fflush(stdout);
  }
}

struct childRun {
  std::map<int, std::int64_t> done;  // run number -> id, as the child said
  int begun = -1;
};

// Starts the writer, kills it `after` once it began run `at`, and reads all
// it said before it died.
childRun killWriter(const std::string& path, int at, std::chrono::microseconds after) {
  auto self = selfExePath();
  EXPECT_TRUE(self);
  // Everything the child needs is made before fork: after it, only exec.
  std::vector<std::string> args = testing::programCommand(*self);
  args.push_back("--gtest_filter=HistoryWriterChild.RecordsUntilKilled");
  std::vector<std::string> env = {std::string(kWriterVar) + "=" + path};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  childRun out;
  std::string pending;
  bool killed = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::istringstream line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string word;
      int run = 0;
      line >> word >> run;
      if (word == "begin") out.begun = run;
      if (word == "done") line >> out.done[run];
      if (word == "begin" && run == at && !killed) {
        std::this_thread::sleep_for(after);
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  return out;
}

TEST(HistoryCrash, KillDuringWritesKeepsEveryEarlierRun) {
  using std::chrono::microseconds;
  // A run of 150 targets takes one to two milliseconds to record here: the
  // kills land before, inside and between transactions.
  const microseconds delays[] = {microseconds(0),   microseconds(200),  microseconds(500),
                                 microseconds(900), microseconds(1300), microseconds(4000)};
  for (const auto delay : delays) {
    const std::string path = testing::tempDir() + "/h.sqlite";
    const childRun child = killWriter(path, 2, delay);
    ASSERT_GE(child.done.size(), 2u) << delay.count();
    auto store = historyStore::open(path);
    ASSERT_TRUE(store) << delay.count() << ": " << store.error().text;
    auto runs = store->runs({});
    ASSERT_TRUE(runs);
    // Every run the child saw committed, and at most the one in flight besides.
    const std::size_t n = runs->size();
    EXPECT_TRUE(n == child.done.size() || n == child.done.size() + 1) << delay.count() << ": " << n;
    for (std::size_t i = 0; i < n; ++i) {
      auto whole = store->run(runs->at(i).id);
      ASSERT_TRUE(whole) << whole.error().text;
      const int seq = static_cast<int>(whole->at - kT0);
      if (child.done.count(seq)) {
        EXPECT_EQ(child.done.at(seq), whole->id);
      }
      auto want = bigRecord(seq);
      ASSERT_EQ(whole->targets.size(), want.targets.size()) << "run " << seq << " whole or not at all";
      testing::expectSameResult(resultOf(want).res, resultOf(*whole).res);
    }
    EXPECT_TRUE(store->record(bigRecord(100))) << "and it takes the next run";
  }
}

}  // namespace
}  // namespace tovarix
