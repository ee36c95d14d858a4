/*
 * Turns runs into records with recordOf and back with resultOf, and checks what is derived on the
 * way: the failed flag, local time, network key and sorted waits. The way back has to rebuild
 * shared resolvers from records that describe them target by target. Most input comes from
 * makeSampleRun, whose first three targets belong to one resolver and the last two to another; the
 * tests rely on that order.
 */
#include "history/record.h"

#include <gtest/gtest.h>

#include "sample_run.h"
#include "support/scoped_env.h"

namespace tovarix {
namespace {

using testing::makeSampleRun;

TEST(RecordOf, FailedWhenTheCallerSaysOrNothingBeyondTheMachinesOwnIsUp) {
  enum class up { all, none, ownOnly, oneOther };
  struct Case {
    bool said;
    up which;
    bool want;
  };
  const Case cases[] = {
      {false, up::all, false},     {true, up::all, true},       {false, up::none, true},
      {false, up::ownOnly, true},  {false, up::oneOther, false},
  };
  for (const auto& c : cases) {
    auto s = makeSampleRun();
    // The sample's first resolver stands for the machine's own.
    const resolver* own = s.res.targets.front()->r;
    // This is the same object that own points to, so the group change reaches the first three
    // targets at once.
    s.resolvers.front()->Group = std::string(kSystemGroup);
    bool otherKept = false;
    for (auto& t : s.res.targets) {
      const bool isOwn = t->r == own;
      switch (c.which) {
        case up::all: t->up = true; break;
        case up::none: t->up = false; break;
        case up::ownOnly: t->up = isOwn; break;
        case up::oneOther:
          // otherKept latches after the first hit, so one target of the second resolver is up and
          // its neighbour stays down. That single one is enough for the run not to count as
          // failed.
          t->up = !isOwn && !otherKept;
          otherKept = otherKept || t->up;
          break;
      }
    }
    const auto rec = recordOf(s.res, {.at = 1, .failed = c.said});
    EXPECT_EQ(rec.failed, c.want) << c.said << " " << static_cast<int>(c.which);
  }
  EXPECT_TRUE(recordOf(result{}, {.at = 1}).failed) << "no targets at all";
}

TEST(RecordOf, LocalHourAndWeekdayFollowTheTimeZone) {
  // 2026-12-18 23:30 UTC was a Friday.
  constexpr std::int64_t at = 1797636600;
  struct Case {
    const char* tz;
    int hour, weekday;
  };
  // POSIX TZ offsets count westward: XYZ-5 is five hours ahead of UTC, so 23:30 on Friday becomes
  // 04:30 on Saturday (6), while XYZ+10 gives 13:30, still Friday (5).
  const Case cases[] = {{"UTC0", 23, 5}, {"XYZ-5", 4, 6}, {"XYZ+10", 13, 5}};
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("TZ", c.tz);
    const auto rec = recordOf(result{}, {.at = at});
    EXPECT_EQ(rec.hour, c.hour) << c.tz;
    EXPECT_EQ(rec.weekday, c.weekday) << c.tz;
  }
}

TEST(RecordOf, KeepsTheRunsFactsAndSortsTheWaits) {
  auto s = makeSampleRun();
  const auto rec = recordOf(s.res, {.at = 5, .version = "1.2.3", .options = "-p udp,dot", .busySaid = true,
                                    .verdicts = {"blocked_doq"}, .ownServers = {"10.0.0.1"}});
  EXPECT_EQ(rec.at, 5);
  EXPECT_EQ(rec.version, "1.2.3");
  EXPECT_EQ(rec.options, "-p udp,dot");
  EXPECT_TRUE(rec.busySaid);
  EXPECT_EQ(rec.verdicts, std::vector<std::string>{"blocked_doq"});
  EXPECT_EQ(rec.network.key, "as3320 berlin de") << "the origin wins over the own servers";
  // The sample holds these out of order, with 12'000 twice and a zero; sorting must drop neither.
  EXPECT_EQ(rec.busy.waits, (std::vector<Nanos>{0, 12'000, 12'000, 30'000, 250'000}));
  ASSERT_EQ(rec.targets.size(), s.res.targets.size());
  EXPECT_FALSE(rec.targets[0].ep) << "UDP has no endpoint";
  ASSERT_TRUE(rec.targets[2].ep) << "DoH3 keeps DoH's";
  EXPECT_EQ(rec.targets[2].ep->URL, "https://dns.example/dns-query");
}

TEST(ResultOf, TargetsOfOneResolverShareItWithAllTheirEndpoints) {
  auto s = makeSampleRun();
  const auto back = resultOf(recordOf(s.res, {.at = 1}));
  ASSERT_EQ(back.resolvers.size(), 2u);
  const auto& ts = back.res.targets;
  EXPECT_EQ(ts[0]->r, ts[1]->r);
  EXPECT_EQ(ts[0]->r, ts[2]->r);
  EXPECT_EQ(ts[3]->r, ts[4]->r);
  EXPECT_NE(ts[0]->r, ts[3]->r);
  const resolver& a = *ts[0]->r;
  // The two endpoints come from different targets: DoT from the second and DoH from the third,
  // merged into one resolver.
  ASSERT_TRUE(a.DoT && a.DoH);
  EXPECT_EQ(a.DoT->Host, "dns.example");
  EXPECT_TRUE(a.DoH->H3);
  EXPECT_FALSE(a.DoQ) << "no target of it went over DoQ";
  testing::expectSameResult(s.res, back.res);

  // Moving the rebuilt run keeps its targets' resolvers.
  rebuiltRun moved = resultOf(recordOf(s.res, {.at = 1}));
  // Targets hold plain pointers to resolvers the run owns on the heap. Moving the run hands over
  // that ownership without relocating the resolvers, so the addresses must stay equal.
  const resolver* before = moved.res.targets[0]->r;
  rebuiltRun there = std::move(moved);
  EXPECT_EQ(there.res.targets[0]->r, before);
  EXPECT_EQ(there.resolvers[0].get(), before);
}

}  // namespace
}  // namespace tovarix
