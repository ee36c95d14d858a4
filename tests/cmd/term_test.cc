#include "cmd/term.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tovarix {
namespace {

TEST(ColorWanted, AnyNonEmptyNoColorTurnsColourOff) {
  const char* old = std::getenv("NO_COLOR");
  std::string saved = old ? old : "";
  struct Case { const char* value; bool want; };
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"false", false}};
  for (const auto& c : cases) {
    if (c.value) setenv("NO_COLOR", c.value, 1);
    else unsetenv("NO_COLOR");
    EXPECT_EQ(colorWanted(), c.want) << (c.value ? c.value : "(unset)");
  }
  if (old) setenv("NO_COLOR", saved.c_str(), 1);
  else unsetenv("NO_COLOR");
}

TEST(IsTerminal, MemoryAndFilesAreNotTerminals) {
  StringWriter mem;
  EXPECT_FALSE(isTerminal(mem));
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdWriter devNull(fd);  // a character device, but not a terminal
  EXPECT_FALSE(isTerminal(devNull));
  close(fd);
}

TEST(KeepWindowOpen, OnlyAConsoleOfItsOwnWaitsForEnter) {
  struct Case {
    int processes;
    bool in, out;
    int status;
    bool want;
    const char* why;
  };
  const Case cases[] = {
      {1, true, true, 0, true, "double-clicked, results shown"},
      {1, true, true, 1, true, "after an error"},
      {1, true, true, 2, true, "after a usage error"},
      {2, true, true, 0, false, "a shell shares the console"},
      {0, true, true, 0, false, "no console (POSIX: always)"},
      {1, false, true, 0, false, "input redirected"},
      {1, true, false, 0, false, "output redirected"},
      {1, true, true, kStatusInterrupted, false, "Ctrl-C ends it at once"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keepWindowOpen(c.processes, c.in, c.out, c.status), c.want) << c.why;
}

}  // namespace
}  // namespace tovarix
