#include "bench/discover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "bench/race.h"
#include "support/crowd_server.h"

namespace tovarix {
namespace {

using testing::crowdConfig;
using testing::crowdKind;
using testing::CrowdServer;

discoverOpts quickOpts(const list& l) {
  discoverOpts o;
  o.top = 10;
  o.rate = 2000;
  o.newPerMinute = 60000;
  // Half of it (a popular name's try) above the slowest member of a generated crowd.
  o.timeout = 2500 * kMillisecond;
  o.budget = 60 * kSecond;
  o.names = l.Names;
  o.nxZone = l.NXZone;
  return o;
}

std::size_t indexOf(const list& l, const resolver* r) { return static_cast<std::size_t>(r - l.Resolvers.data()); }

TEST(Discover, FindsTheTrueTopOfASmallCrowd) {
  testing::crowdOptions shape;
  shape.firstIp = "127.78.1.1";
  // Steps between the top members well above a slow build's noise.
  shape.best = 20 * kMillisecond;
  auto server = CrowdServer::start(testing::makeCrowd(200, 7, shape));
  ASSERT_TRUE(server) << server.error().text;
  const crowdConfig& crowd = (*server)->config();
  const list l = testing::crowdCandidates(crowd);
  // Screening reports come from many workers at once.
  std::atomic<std::int64_t> lastScreened{0};
  std::atomic<bool> raced{false};
  const discovery d = discover(Context::background(), l, quickOpts(l), [&](const discoverStatus& s) {
    if (s.at == discoverStatus::phase::race) raced = true;
    for (auto seen = lastScreened.load(); s.screened > seen && !lastScreened.compare_exchange_weak(seen, s.screened);) {
    }
  });

  EXPECT_EQ(d.candidates, 200);
  EXPECT_EQ(lastScreened.load(), 200);
  EXPECT_TRUE(raced.load());
  EXPECT_FALSE(d.interrupted);
  ASSERT_EQ(d.finalists.size(), 10u);
  const auto truth = testing::trueTop(crowd, 10);
  const Nanos kth = testing::trueMedian(crowd.members[truth.back()]);
  for (const standing& f : d.finalists) {
    const auto& m = crowd.members[indexOf(l, f.r)];
    SCOPED_TRACE(m.ip + " " + testing::kindName(m.kind));
    EXPECT_TRUE(m.kind == crowdKind::answers || m.kind == crowdKind::sometimesSlow);
    EXPECT_LE(testing::trueMedian(m), kth + kth / 10 + kMillisecond / 2);
    EXPECT_LE(f.lo, f.median);
    EXPECT_LE(f.median, f.hi);
  }

  // Every member of a bad kind was left out for its own reason.
  std::map<crowdKind, exclusion> want = {{crowdKind::silent, exclusion::noAnswer},
                                         {crowdKind::refused, exclusion::refused},
                                         {crowdKind::servfail, exclusion::servfail},
                                         {crowdKind::nxRewrite, exclusion::rewrite}};
  for (const standing& o : d.others) {
    const auto& m = crowd.members[indexOf(l, o.r)];
    auto it = want.find(m.kind);
    if (it == want.end()) continue;
    EXPECT_EQ(o.where, stage::excluded) << m.ip;
    EXPECT_EQ(o.why, it->second) << m.ip << " " << testing::kindName(m.kind);
  }
  // Far fewer queries than every candidate times ten rounds.
  EXPECT_LT(d.queries, 200 * 10);
}

TEST(Discover, AnInterruptEndsItAtOnceWithWhatItLearned) {
  crowdConfig c;
  for (int i = 1; i <= 40; ++i) c.members.push_back({.ip = "127.78.9." + std::to_string(i), .kind = crowdKind::silent});
  auto server = CrowdServer::start(c);
  ASSERT_TRUE(server) << server.error().text;
  const list l = testing::crowdCandidates(c);
  discoverOpts o = quickOpts(l);
  o.timeout = 5 * kSecond;
  o.workers = 8;
  const Context ctx = Context::background().withCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  const Nanos start = monoNow();
  const discovery d = discover(ctx, l, o, nullptr);
  const Nanos took = monoNow() - start;
  stopper.join();
  EXPECT_TRUE(d.interrupted);
  EXPECT_EQ(d.stopped, raceStop::interrupted);
  EXPECT_LT(took, 300 * kMillisecond + 100 * kMillisecond) << "ended within 100 ms of the interrupt";
  EXPECT_TRUE(d.finalists.empty());
  EXPECT_EQ(d.candidates, 40);
}

TEST(Discover, KeepsToTheRate) {
  crowdConfig c;
  for (int i = 1; i <= 30; ++i) c.members.push_back({.ip = "127.78.10." + std::to_string(i)});
  auto server = CrowdServer::start(c);
  ASSERT_TRUE(server) << server.error().text;
  const list l = testing::crowdCandidates(c);
  discoverOpts o = quickOpts(l);
  o.rate = 100;
  o.top = 3;
  o.maxRaceSamples = 4;
  const Nanos start = monoNow();
  const discovery d = discover(Context::background(), l, o, nullptr);
  const Nanos took = monoNow() - start;
  ASSERT_GT(d.queries, 90);
  // n queries at 100 a second, evenly spaced, take at least (n - 1) / 100 s.
  EXPECT_GE(took, (d.queries - 1) * kSecond / 100);
  for (std::size_t i = 0; i < c.members.size(); ++i)
    EXPECT_LE((*server)->queries(i), 5u + 4u) << "at most the screen's five and the race's four each";
  // Four replies each cannot order thirty alike: the race stopped at its cap.
  EXPECT_EQ(d.stopped, raceStop::cap);

  // At the same rate a budget shorter than the screen ends the race before it starts.
  o.budget = 300 * kMillisecond;
  const discovery late = discover(Context::background(), l, o, nullptr);
  EXPECT_EQ(late.stopped, raceStop::budget);
  EXPECT_FALSE(late.interrupted);
}

}  // namespace
}  // namespace tovarix
