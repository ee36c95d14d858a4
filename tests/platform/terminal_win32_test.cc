#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "support/paths.h"

namespace tovarix {
namespace {

TEST(WindowsTerminal, FilesAndPipesAreNoConsoles) {
  int p[2];
  ASSERT_EQ(_pipe(p, 256, _O_BINARY), 0);
  const int file = _open((testing::tempDir() + "\\f").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, 0600);
  ASSERT_GE(file, 0);
  struct Case {
    const char* name;
    int fd;
  };
  const Case cases[] = {{"pipe read end", p[0]}, {"pipe write end", p[1]}, {"file", file}, {"closed", 1000}};
  for (const auto& c : cases) {
    EXPECT_FALSE(isTTY(c.fd)) << c.name;
    EXPECT_EQ(termCols(c.fd), 0) << c.name;
  }
  _close(p[0]);
  _close(p[1]);
  _close(file);
}

// ctest redirects both outputs, so there is no console to ask: nothing changes.
TEST(WindowsTerminal, EnableVTWithRedirectedOutputIsTrue) { EXPECT_TRUE(enableVT()); }

}  // namespace
}  // namespace tovarix
