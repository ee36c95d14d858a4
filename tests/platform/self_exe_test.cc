#include "platform/self_exe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/paths.h"

namespace tovarix {
namespace {

// Paths are UTF-8 inside the program, whatever the system's narrow encoding.
std::filesystem::path u8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

std::string slurp(const std::string& path) {
  std::ifstream in(u8(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the self-update does: move the running program aside, put another
// file in its place. Windows allows the rename of a running executable but
// neither overwriting nor deleting it.
TEST(SelfExe, RunningExecutableMovesAsideAndBack) {
  auto self = selfExePath();
  ASSERT_TRUE(self) << self.error().text;
  const std::string exe = resolveLinks(*self);
  EXPECT_NE(u8(exe).filename().string().find("platform_tests"), std::string::npos) << exe;
  const std::string old = exe + ".old";
  removePath(old);
  ASSERT_FALSE(renamePath(exe, old)) << "rename to .old";
  auto back = renamePath(old, exe);
  ASSERT_FALSE(back) << back->text;
  EXPECT_TRUE(std::filesystem::exists(u8(exe)));
}

TEST(SelfExe, NewFileAndReplacingRenameWithWideLetters) {
  const std::string dir = testing::tempDir() + "/更新";
  std::filesystem::create_directories(u8(dir));
  const std::string temp = dir + "/.tovarix-update", target = dir + "/目标.exe";
  ASSERT_FALSE(writeNewFile(target, "old", 0755));
  ASSERT_FALSE(writeNewFile(temp, "first", 0755));
  ASSERT_FALSE(writeNewFile(temp, "new", 0755)) << "an earlier temporary file is replaced";
  ASSERT_FALSE(renamePath(temp, target)) << "the move replaces the target";
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(std::filesystem::exists(u8(temp)));
  auto missing = renamePath(dir + "/none", target);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->denied);
}

}  // namespace
}  // namespace tovarix
