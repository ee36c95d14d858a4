/*
 * Checks the Markdown writer on runs held in a world: each test fills wd, adjusts it, and then
 * calls print, which builds the report and returns its text. Full layouts are compared with golden
 * files, single warnings and a small table by searching the text.
 */
#include "report/markdown.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::expectGolden;
using testing::ms;
using testing::world;

class Markdown : public testing::reportTest {
 protected:
  // The report is built from wd.res at the moment of the call, so changes to the run must come
  // first.
  std::string print(std::string_view source, Nanos elapsed) {
    StringWriter w;
    printMarkdown(w, testing::reportOf(wd.res, std::string(source), elapsed, 20));
    return w.text;
  }
  world wd;
};

TEST_F(Markdown, SampleRunIgnoresColour) {
  testing::buildSample(wd);
  useColor = true;  // a file never carries colour
  expectGolden("report.md", print("/tmp/my list.json", 42 * kSecond));
}

TEST_F(Markdown, InterceptedNetworkOfflineList) {
  testing::buildSample(wd);
  // These changes follow buildSample because targets[0] exists only once it has filled the run.
  wd.res.intercept = true;
  wd.res.inject = true;
  // The only validating target is intercepted plain DNS: its answers are the
  // interceptor's, so no mark, as on the terminal.
  wd.res.targets[0]->dnssec = 1;
  expectGolden("report_intercept.md", print("offline", 3603 * kSecond));
}

TEST_F(Markdown, InjectedAnswersWarnedAsOnTheTerminal) {
  testing::buildSample(wd);
  wd.res.inject = true;
  const std::string out = print("built-in", 0);
  EXPECT_NE(out.find("\n\n" + T("w_inject") + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(T("w_intercept")), std::string::npos) << out;
}

TEST_F(Markdown, UDPOnly) {
  wd.res.names = {"example.org"};
  auto& r = wd.add("r", "R");
  wd.up(r, "udp", {5 * ms});
  const std::string out = print("built-in", 0);
  // The blank lines around the table are part of the match, so no further column or row can slip
  // in unnoticed.
  EXPECT_NE(out.find("\n\n| # | DNS | UDP | Uncached | DNSSEC |\n|---:|---|---:|---:|:---:|\n| 1 | R | 5.0 | – |  |\n\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("didn't answer"), std::string::npos) << out;
}

}  // namespace
}  // namespace tovarix
