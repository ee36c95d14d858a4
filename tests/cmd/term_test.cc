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

}  // namespace
}  // namespace tovarix
