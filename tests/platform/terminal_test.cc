#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"
#include "support/paths.h"

namespace tovarix {
namespace {

TEST(Terminal, NonTerminalsAreNotConsoles) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  UniqueFd rd(p[0]), wr(p[1]);
  UniqueFd file(::open((testing::tempDir() + "/f").c_str(), O_RDWR | O_CREAT, 0600));
  UniqueFd null(::open("/dev/null", O_RDWR));
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(null.valid());
  struct Case {
    const char* name;
    int fd;
  };
  const Case cases[] = {
      {"pipe read end", rd.get()}, {"pipe write end", wr.get()}, {"file", file.get()},
      {"/dev/null", null.get()},   {"closed descriptor", 1000},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(isTTY(c.fd)) << c.name;
    EXPECT_EQ(termCols(c.fd), 0) << c.name;
  }
}

TEST(Terminal, PseudoTerminalIsAConsoleWithItsWidth) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  UniqueFd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(slave.valid());

  struct winsize ws {};
  ws.ws_row = 30;
  ws.ws_col = 97;
  ASSERT_EQ(::ioctl(slave.get(), TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(isTTY(slave.get()));
  EXPECT_EQ(termCols(slave.get()), 97);

  // A terminal that reports no size gives 0, not a made-up width.
  ws.ws_col = 0;
  ASSERT_EQ(::ioctl(slave.get(), TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(termCols(slave.get()), 0);
}

TEST(Terminal, EnableVTSucceeds) { EXPECT_TRUE(enableVT()); }

}  // namespace
}  // namespace tovarix
