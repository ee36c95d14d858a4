#include "cmd/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "cmd/driver.h"
#include "cmd/usage.h"
#include "core/paint.h"
#include "roster/list.h"
#include "roster/target.h"
#include "support/paths.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

using Args = std::vector<std::string>;

std::string joinArgs(const Args& a) {
  std::string s;
  for (const auto& x : a) s += "[" + x + "]";
  return s;
}

// What reached the run driver, if anything.
struct handOver {
  cliOpts opts;
  runOpts run;
  std::string label;
  std::string lang;
  std::optional<std::size_t> earlierTargets;  // set when an earlier report came along
  std::optional<discoverPlan> discover;       // set for --discover
  rankBy order = rankBy::score;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLang_ = curLang;
    driver = [this](Writer&, Writer&, const validatedRun& v) {
      got = handOver{v.opts, v.run, v.lst.label, curLang, std::nullopt, std::nullopt, v.order};
      if (v.earlier) got->earlierTargets = v.earlier->targets.size();
      if (v.discover) got->discover = *v.discover;
      return 0;
    };
  }
  void TearDown() override {
    curLang = savedLang_;
    useColor = false;
  }

  // Runs cli with the fixture list in front of args.
  int run(Args args) {
    args.insert(args.begin(), {"--resolvers", listFile()});
    return runRaw(args);
  }
  int runRaw(const Args& args) {
    out.text.clear();
    err.text.clear();
    got.reset();
    return cli(args, out, err, driver);
  }
  static std::string listFile() { return testing::testData("cli_list.json"); }

  StringWriter out, err;
  std::optional<handOver> got;
  driverFn driver;

 private:
  std::string savedLang_;
};

TEST_F(CliTest, DefaultsReachTheDriver) {
  ASSERT_EQ(run({}), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->run.protos, allProtos);
  EXPECT_FALSE(got->run.v6);
  EXPECT_EQ(got->run.rounds, 10);
  EXPECT_EQ(got->run.timeout, 2 * kSecond);
  EXPECT_EQ(got->run.conc, 16);
  EXPECT_TRUE(got->run.resolvers.empty());
  EXPECT_TRUE(got->run.groups.empty());
  EXPECT_EQ(got->label, listFile());
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "");
}

TEST_F(CliTest, BuildsRunOptions) {
  using V = std::vector<std::string>;
  using P = std::vector<Proto>;
  struct Case {
    Args args;
    std::function<bool(const handOver&)> check;
  };
  const Case cases[] = {
      {{"-4", "-6"}, [](const handOver& h) { return !h.run.v6; }},
      {{"-6"}, [](const handOver& h) { return h.run.v6; }},
      {{"-4"}, [](const handOver& h) { return !h.run.v6; }},
      {{"-n", "2"}, [](const handOver& h) { return h.run.rounds == 2; }},
      {{"--rounds=100"}, [](const handOver& h) { return h.run.rounds == 100; }},
      {{"-t", "100ms"}, [](const handOver& h) { return h.run.timeout == 100 * kMillisecond; }},
      {{"-t", "1m30s"}, [](const handOver& h) { return h.run.timeout == 90 * kSecond; }},
      {{"-C", "1"}, [](const handOver& h) { return h.run.conc == 1; }},
      {{"-r", "Cloudflare, GOOGLE"}, [](const handOver& h) { return h.run.resolvers == V{"cloudflare", "google"}; }},
      {{"-r", "google,cloudflare,google"},
       [](const handOver& h) { return h.run.resolvers == V{"google", "cloudflare", "google"}; }},
      {{"-g", " CN ,global"}, [](const handOver& h) { return h.run.groups == V{"cn", "global"}; }},
      {{"-p", "UDP,doq"}, [](const handOver& h) { return h.run.protos == P{Proto::udp, Proto::doq}; }},
      {{"-p", "udp,udp"}, [](const handOver& h) { return h.run.protos == P{Proto::udp, Proto::udp}; }},
      {{"-p", "doq,dot"}, [](const handOver& h) { return h.run.protos == P{Proto::doq, Proto::dot}; }},
      // DoH3 is asked for by name; the default leaves it out.
      {{"-p", "DoH3"}, [](const handOver& h) { return h.run.protos == P{Proto::doh3}; }},
      {{"--proto", "udp,doh3,doh"}, [](const handOver& h) { return h.run.protos == P{Proto::udp, Proto::doh3, Proto::doh}; }},
      {{}, [](const handOver& h) { return std::count(h.run.protos.begin(), h.run.protos.end(), Proto::doh3) == 0; }},
      // Empty values count as not given.
      {{"-r", "", "-g=", "-p", ""},
       [](const handOver& h) { return h.run.resolvers.empty() && h.run.groups.empty() && h.run.protos == allProtos; }},
      // A non-option argument ends parsing: the 500 never counts.
      {{"-q", "foo", "-n", "500"}, [](const handOver& h) { return h.opts.quiet && h.run.rounds == 10; }},
      {{"-o", "md", "--file", "x.md"}, [](const handOver& h) { return h.opts.output == "md" && h.opts.saveTo == "x.md"; }},
      {{"--output=json"}, [](const handOver& h) { return h.opts.output == "json"; }},
      {{"--update", "--json"}, [](const handOver& h) { return h.opts.json && h.opts.update; }},
      // Every query is kept only for the CSV file; JSON mode writes no file.
      {{"-o", "csv"}, [](const handOver& h) { return h.opts.output == "csv" && h.run.keepQueries; }},
      {{"-o", "html"}, [](const handOver& h) { return h.opts.output == "html" && !h.run.keepQueries; }},
      {{"-o", "csv", "--json"}, [](const handOver& h) { return !h.run.keepQueries; }},
      {{"-o", "md"}, [](const handOver& h) { return !h.run.keepQueries; }},
      {{}, [](const handOver& h) { return h.order == rankBy::score; }},
      {{"--rank", "web"}, [](const handOver& h) { return h.order == rankBy::web; }},
      {{"--rank=score"}, [](const handOver& h) { return h.order == rankBy::score; }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.args), 0) << joinArgs(c.args) << ": " << err.text;
    ASSERT_TRUE(got) << joinArgs(c.args);
    EXPECT_TRUE(c.check(*got)) << joinArgs(c.args);
    EXPECT_EQ(err.text, "") << joinArgs(c.args);
  }
}

TEST_F(CliTest, RejectsWithMessageAndStatus) {
  const std::string range = "tovarix: --rounds 2\u2013100, --concurrency \u2265 1, --timeout \u2265 100ms\n";
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-n", "1"}, 2, range},
      {{"-n", "101"}, 2, range},
      {{"-C", "0"}, 2, range},
      {{"-C", "-1"}, 2, range},
      {{"-t", "99ms"}, 2, range},
      {{"-t", "-1s"}, 2, range},
      {{"-r", "cloudflare,"}, 2, "tovarix: no resolver \"\" (tovarix --list shows them)\n"},
      {{"-r", "cloudflare,nope,other"}, 2, "tovarix: no resolver \"nope\" (tovarix --list shows them)\n"},
      {{"-r", " "}, 2, "tovarix: no resolver \"\" (tovarix --list shows them)\n"},
      {{"-g", "global,world"}, 2, "tovarix: unknown group \"world\" (global, cn, region)\n"},
      {{"-g", "system"}, 2, "tovarix: unknown group \"system\" (global, cn, region)\n"},
      {{"-p", "udp,HTTP"}, 2, "tovarix: unknown protocol \"http\" (udp, tcp, dot, doh, doh3, doq)\n"},
      {{"-p", "doh,h3"}, 2, "tovarix: unknown protocol \"h3\" (udp, tcp, dot, doh, doh3, doq)\n"},
      {{"-o", "MD"}, 2, "tovarix: --output is md, json, csv or html, not \"MD\"\n"},
      {{"--output", "txt"}, 2, "tovarix: --output is md, json, csv or html, not \"txt\"\n"},
      {{"--lang", "xx"}, 2, "tovarix: unknown language \"xx\" (en, zh-CN, zh-TW, ja, ko, es, fr, de, pt, ru)\n"},
      {{"--rank", "fast"}, 2, "tovarix: --rank is score or web, not \"fast\"\n"},
      {{"--rank="}, 2, "tovarix: --rank is score or web, not \"\"\n"},
      {{"-t", "2"}, 2, "tovarix: invalid value \"2\" for flag -t: parse error\n\n" + usageText()},
      {{"--bogus"}, 2, "tovarix: flag provided but not defined: -bogus\n\n" + usageText()},
      // The first failing step decides: lang before output, output before
      // the range check, the range check before the names.
      {{"-o", "MD", "--lang", "xx"}, 2, "tovarix: unknown language \"xx\" (en, zh-CN, zh-TW, ja, ko, es, fr, de, pt, ru)\n"},
      {{"-n", "1", "-o", "MD"}, 2, "tovarix: --output is md, json, csv or html, not \"MD\"\n"},
      {{"-r", "nope", "-n", "1"}, 2, range},
      {{"-p", "x", "-g", "y", "-r", "z"}, 2, "tovarix: no resolver \"z\" (tovarix --list shows them)\n"},
      {{"-p", "x", "-g", "y"}, 2, "tovarix: unknown group \"y\" (global, cn, region)\n"},
      // The history's options: each with what it goes with, checked before the list's.
      {{"--every", "59s"}, 2, "tovarix: --every is at least 1m\n"},
      {{"--every", "1m", "--repeat", "-1"}, 2, "tovarix: --repeat is 1 or more\n"},
      {{"--repeat", "3"}, 2, "tovarix: --repeat goes with --every\n"},
      {{"--network", "x"}, 2, "tovarix: --network and --all-networks go with --history\n"},
      {{"--all-networks", "--every", "1h"}, 2, "tovarix: --network and --all-networks go with --history\n"},
      {{"--since", "3d"}, 2, "tovarix: --since goes with --history or --every\n"},
      {{"--history", "--history-prune"}, 2, "tovarix: --history, --history-prune and --history-reset: one at a time\n"},
      {{"--every", "1h", "--history"}, 2,
       "tovarix: --every repeats a benchmark: leave out --history, --history-prune, --history-reset and --discover\n"},
      {{"--every", "1h", "--no-history"}, 2,
       "tovarix: --every keeps its runs in the history, which is off (--no-history or \"history\": false)\n"},
      {{"--history", "--since", "3 days"}, 2,
       "tovarix: --since is a time back (90m, 12h, 30d, 8w) or a date (2026-11-01), not \"3 days\"\n"},
      {{"--history", "--since", "2999-01-01"}, 2, "tovarix: --since 2999-01-01 is not between 1970 and now\n"},
      {{"--history", "--network", "home", "--all-networks"}, 2,
       "tovarix: --network names one network, --all-networks takes every one: choose one\n"},
      {{"--every", "1h", "--since", "0d", "-r", "nope"}, 2,
       "tovarix: --since is a time back (90m, 12h, 30d, 8w) or a date (2026-11-01), not \"0d\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << joinArgs(c.args);
    EXPECT_EQ(err.text, c.err) << joinArgs(c.args);
    EXPECT_EQ(out.text, "") << joinArgs(c.args);
    EXPECT_FALSE(got) << joinArgs(c.args);
  }
}

TEST_F(CliTest, HelpVersionAndListingGoToOutput) {
  struct Case {
    Args args;
    std::string out;
  };
  StringWriter listing;
  auto loaded = loadList(listFile(), false);
  ASSERT_TRUE(loaded.lst);
  printList(listing, *loaded.lst);
  ASSERT_NE(listing.text, "");

  const Case cases[] = {
      {{"-h"}, usageText()},
      {{"--help"}, usageText()},
      {{"-V", "-h"}, usageText()},  // help is answered before the version
      {{"-h", "--rounds", "500"}, usageText()},
      {{"-h", "--lang", "xx", "-o", "MD"}, usageText()},
      {{"-V"}, "tovarix 0.2.3\n"},
      {{"--version", "--lang", "xx"}, "tovarix 0.2.3\n"},
      {{"--list", "--rounds", "500"}, listing.text},  // listing comes before the range check
      {{"--list", "-r", "nope", "-p", "x"}, listing.text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), 0) << joinArgs(c.args);
    EXPECT_EQ(out.text, c.out) << joinArgs(c.args);
    EXPECT_EQ(err.text, "") << joinArgs(c.args);
    EXPECT_FALSE(got) << joinArgs(c.args);
  }
}

TEST_F(CliTest, UsageHasItsLinesWithListHost) {
  std::string u = usageText();
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 64);
  ASSERT_EQ(u.back(), '\n');
  EXPECT_NE(u.find("(same format as 127.0.0.1:18443/resolvers.json)\n"), std::string::npos);
  EXPECT_NE(u.find("resolver list from 127.0.0.1:18443 and\n"), std::string::npos);
  EXPECT_NE(u.find("also asks 127.0.0.1:18443 for the latest release"), std::string::npos);
  EXPECT_EQ(u.find('\t'), std::string::npos);
}

TEST_F(CliTest, ListFileErrorsExitWithOne) {
  std::string dir = testing::tempDir();
  std::string wrongVersion = dir + "/v2.json";
  std::ofstream(wrongVersion) << R"({"version": 2, "names": ["a"], "nxzone": "nx", "resolvers": [{"id": "x"}]})";
  std::string broken = dir + "/broken.json";
  std::ofstream(broken) << "{";

  for (const auto& path : {dir + "/missing.json", wrongVersion, broken}) {
    EXPECT_EQ(runRaw({"--resolvers", path}), 1) << path;
    EXPECT_EQ(err.text.rfind("tovarix: ", 0), 0u) << err.text;
    EXPECT_EQ(err.text.back(), '\n') << path;
    EXPECT_EQ(std::count(err.text.begin(), err.text.end(), '\n'), 1) << err.text;
    EXPECT_FALSE(got);
  }
  EXPECT_EQ(runRaw({"--resolvers", wrongVersion}), 1);
  EXPECT_EQ(err.text, "tovarix: not a resolver list this version understands\n");
  // A bad list also stops --list, but the output check still comes first.
  EXPECT_EQ(runRaw({"--resolvers", broken, "--list"}), 1);
  EXPECT_EQ(runRaw({"--resolvers", broken, "-o", "pdf"}), 2);
}

TEST_F(CliTest, OfflineUsesTheBuiltInList) {
  ASSERT_EQ(runRaw({"--offline", "-r", "lab"}), 0) << err.text;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "offline");
  EXPECT_EQ(got->run.resolvers, std::vector<std::string>{"lab"});
}

TEST_F(CliTest, LangOptionSetsTheRunLanguage) {
  curLang = "en";
  ASSERT_EQ(run({"--lang", "de_DE.UTF-8"}), 0) << err.text;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lang, "de");
  curLang = "en";
  ASSERT_EQ(run({"--lang", "zh-Hant-TW"}), 0) << err.text;
  EXPECT_EQ(got->lang, "zh-TW");
  // An unknown value leaves the language alone.
  curLang = "fr";
  EXPECT_EQ(run({"--lang", "klingon"}), 2);
  EXPECT_EQ(curLang, "fr");
}

TEST_F(CliTest, ColourStaysOffWithoutATerminal) {
  useColor = true;
  ASSERT_EQ(run({}), 0);
  EXPECT_FALSE(useColor);
  useColor = true;
  ASSERT_EQ(run({"--no-color"}), 0);
  EXPECT_FALSE(useColor);
}

TEST_F(CliTest, DriverStatusBecomesTheStatus) {
  driver = [](Writer&, Writer& e, const validatedRun&) {
    e.write("interrupted\n");
    return 130;
  };
  EXPECT_EQ(run({}), 130);
  EXPECT_EQ(err.text, "interrupted\n");
}

TEST_F(CliTest, CompareReadsTheEarlierReportBeforeTheRun) {
  const std::string dir = testing::tempDir();
  const std::string good = dir + "/good.json";
  std::ofstream(good) << R"({"family": "IPv4", "results": [
      {"resolver": "lab", "name": "Lab", "proto": "udp", "address": "127.0.0.1", "median_ms": 4.5, "score": 4.5},
      {"resolver": "lab", "proto": "dot", "address": "127.0.0.1", "up": false}], "version": "0.2.3"})";
  const std::string empty = dir + "/empty.json";
  std::ofstream(empty) << R"({"results": null, "version": "0.2.3"})";
  ASSERT_EQ(run({"--compare", good}), 0) << err.text;
  ASSERT_TRUE(got && got->earlierTargets);
  EXPECT_EQ(*got->earlierTargets, 2u);
  ASSERT_EQ(run({"--compare", empty}), 0) << err.text;
  ASSERT_TRUE(got && got->earlierTargets);
  EXPECT_EQ(*got->earlierTargets, 0u);
  ASSERT_EQ(run({}), 0);
  EXPECT_FALSE(got->earlierTargets);

  struct badCase { std::string what, content, wantErr; };
  const std::vector<badCase> kBad = {
      {"missing", "", "tovarix: --compare: open " + dir + "/missing.json: "},
      {"not JSON", "tovarix 0.2.3 · IPv4\n", "not a tovarix JSON report (parse error"},
      {"a resolver list", R"({"version": 1, "resolvers": [{"id": "x"}]})",
       "not a tovarix JSON report (cannot read JSON integer into \"version\" of type string)\n"},
      {"no results", R"({"version": "0.2.3"})", "not a tovarix JSON report (no results)\n"},
      {"an array", "[1, 2]", "not a tovarix JSON report (the document is not an object)\n"},
      {"a result without protocol", R"({"version": "0.2.3", "results": [{"resolver": "lab"}]})",
       "not a tovarix JSON report (no results[0].proto)\n"},
      {"a median that is text", R"({"version": "0.2.3", "results": [{"resolver": "lab", "proto": "udp", "median_ms": "4"}]})",
       "(cannot read JSON string into \"results[0].median_ms\" of type number)\n"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + (c.what == "missing" ? "/missing.json" : "/bad.json");
    if (c.what != "missing") std::ofstream(path, std::ios::trunc) << c.content;
    EXPECT_EQ(run({"--compare", path}), 2);
    EXPECT_FALSE(got) << "nothing is measured";
    EXPECT_EQ(err.text.rfind("tovarix: --compare: ", 0), 0u) << err.text;
    EXPECT_NE(err.text.find(c.wantErr), std::string::npos) << err.text;
    EXPECT_EQ(out.text, "");
  }
}

TEST_F(CliTest, DiscoverReadsItsSourceBeforeAnyQuery) {
  const std::string dir = testing::tempDir();
  const std::string good = dir + "/candidates.txt";
  std::ofstream(good) << "# two resolvers and one again\n127.0.0.1\n127.0.0.2:5353\n127.0.0.1\n";
  ASSERT_EQ(runRaw({"--offline", "--discover", good, "--top", "3", "--rate", "50", "--budget", "20s", "--new-per-minute",
                    "600"}),
            0)
      << err.text;
  ASSERT_TRUE(got && got->discover);
  const discoverPlan& plan = *got->discover;
  EXPECT_EQ(plan.candidates.Resolvers.size(), 2u);
  EXPECT_EQ(plan.cands.duplicates, 1);
  EXPECT_FALSE(plan.candidates.Names.empty()) << "the run's popular names come along";
  EXPECT_FALSE(plan.candidates.NXZone.empty());
  EXPECT_EQ(plan.opts.top, 3);
  EXPECT_EQ(plan.opts.rate, 50);
  EXPECT_EQ(plan.opts.budget, 20 * kSecond);
  EXPECT_EQ(plan.opts.newPerMinute, 600);
  for (const char* edge : {"60", "60000"})
    EXPECT_EQ(runRaw({"--offline", "--discover", good, "--new-per-minute", edge}), 0) << edge << ": " << err.text;

  const std::string empty = dir + "/empty.txt";
  std::ofstream(empty) << "# nothing here\n";
  const std::string conflict = "tovarix: --discover picks its own resolvers: leave out -r, -g and --resolvers\n";
  const std::string range = "tovarix: --top 1\u2013100, --rate 1\u201310000, --budget \u2265 1s\n";
  struct Case {
    Args args;
    std::string errStart;
  };
  const Case cases[] = {
      {{"--discover", good, "--resolvers", listFile()}, conflict},
      {{"--offline", "--discover", good, "-g", "global"}, conflict},
      {{"--offline", "--discover", good, "--top", "0"}, range},
      {{"--offline", "--discover", good, "--top", "101"}, range},
      {{"--offline", "--discover", good, "--rate", "0"}, range},
      {{"--offline", "--discover", good, "--budget", "500ms"}, range},
      {{"--offline", "--discover", good, "--new-per-minute", "59"}, "tovarix: --new-per-minute 60\u201360000\n"},
      {{"--offline", "--discover", good, "--new-per-minute", "60001"}, "tovarix: --new-per-minute 60\u201360000\n"},
      {{"--offline", "--discover", good, "--new-per-minute", "-5"}, "tovarix: --new-per-minute 60\u201360000\n"},
      {{"--offline", "--discover", dir + "/missing.txt"}, "tovarix: --discover: "},
      {{"--offline", "--discover", empty}, "tovarix: --discover: "},
      {{"--offline", "--discover", "http://127.0.0.1:1/list.txt"}, "tovarix: --discover: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runRaw(c.args), 2) << joinArgs(c.args);
    EXPECT_EQ(err.text.rfind(c.errStart, 0), 0u) << joinArgs(c.args) << ": " << err.text;
    EXPECT_FALSE(got) << joinArgs(c.args);
  }
}

}  // namespace
}  // namespace tovarix
