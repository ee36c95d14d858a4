#include "report/busy.h"

#include <gtest/gtest.h>

#include "bench/late_timer.h"
#include "fixture.h"
#include "report/summary.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

constexpr Nanos us = 1000;

// 21 waits whose 90th percentile is exactly p90 (rank 18 of 0..20) and
// whose largest is most.
std::vector<Nanos> waitsOf(Nanos p90, Nanos most) {
  std::vector<Nanos> w(19, p90);
  w.push_back(most);
  w.push_back(most);
  return w;
}

struct busyCase {
  const char* what;
  Nanos fastest;  // the fastest up target's cached median; -1: no target answered
  std::vector<Nanos> waits;
  std::int64_t unstamped;
  std::vector<Nanos> timerLate;
  bool wantStamped;
  Nanos wantMost;
  bool wantSaid;
  Nanos timerGrain = 0;  // how late the timer wakes on a quiet machine
};

const busyCase kBusyCases[] = {
    {"stamped busy", 10 * ms, waitsOf(2 * ms, 4'700 * us), 0, waitsOf(30 * ms, 40 * ms), true, 4'700 * us, true},
    {"stamped quiet, whatever the timer says", 10 * ms, waitsOf(50 * us, 80 * us), 0, waitsOf(30 * ms, 40 * ms),
     true, 80 * us, false},
    {"no stamps: the timer stands in", 10 * ms, {}, 500, waitsOf(2 * ms, 4'700 * us), false, 4'700 * us, true},
    {"no stamps, punctual timer", 10 * ms, {}, 500, waitsOf(80 * us, 300 * us), false, 300 * us, false},
    {"a tenth unstamped exactly: still the stamps", 10 * ms, std::vector<Nanos>(9, 50 * us), 1,
     waitsOf(3 * ms, 5 * ms), true, 50 * us, false},
    {"more than a tenth unstamped: the timer", 10 * ms, std::vector<Nanos>(9, 50 * us), 2, waitsOf(3 * ms, 5 * ms),
     false, 5 * ms, true},
    // Loopback: waits far above the median, but too small to matter.
    {"tiny median, small waits", 100 * us, waitsOf(490 * us, 499 * us), 0, {}, true, 499 * us, false},
    {"tiny median, waits at the floor", 100 * us, waitsOf(500 * us, 600 * us), 0, {}, true, 600 * us, true},
    {"a tenth of the median exactly", 20 * ms, waitsOf(2 * ms, 3 * ms), 0, {}, true, 3 * ms, true},
    {"just under a tenth of the median", 20 * ms, waitsOf(2 * ms - 1, 3 * ms), 0, {}, true, 3 * ms, false},
    {"nothing answered", -1, waitsOf(2 * ms, 3 * ms), 0, {}, true, 3 * ms, false},
    {"nothing recorded", 10 * ms, {}, 0, {}, false, -1, false},
    // Windows' default 15.6 ms tick: a 2 ms timer wakes 13.6 ms late on
    // every tick of a quiet machine; only what lies beyond that counts.
    {"coarse timer, quiet machine", 10 * ms, {}, 500, waitsOf(13'600 * us, 15'600 * us), false, 2 * ms, false,
     13'600 * us},
    {"coarse timer, busy beyond its tick", 10 * ms, {}, 500, waitsOf(15'600 * us, 18'300 * us), false, 4'700 * us,
     true, 13'600 * us},
    {"the grain does not touch stamped waits", 10 * ms, waitsOf(2 * ms, 4'700 * us), 0, {}, true, 4'700 * us, true,
     13'600 * us},
};

void fill(world& wd, const busyCase& c) {
  auto& r = wd.add("lab", "Lab");
  r.UDP = {"127.0.0.1"};
  if (c.fastest < 0) {
    wd.down(r, "udp", "timeout");
  } else {
    wd.up(r, "udp", {c.fastest, c.fastest + ms, c.fastest});
    wd.up(wd.add("slow", "Slow"), "udp", {c.fastest + 100 * ms});
  }
  wd.res.busy.waits = c.waits;
  wd.res.busy.unstamped = c.unstamped;
  wd.res.busy.timerLate = c.timerLate;
  wd.res.busy.timerGrain = c.timerGrain;
}

TEST(Busy, WaitsOfStampedRepliesElseTheTimerAgainstFloorAndFastestMedian) {
  for (const auto& c : kBusyCases) {
    world wd;
    fill(wd, c);
    const busyFinding f = busyOf(wd.res);
    EXPECT_EQ(f.stamped, c.wantStamped) << c.what;
    EXPECT_EQ(f.most, c.wantMost) << c.what;
    EXPECT_EQ(f.said, c.wantSaid) << c.what;
  }
}

// n lateness values spread evenly over [lo, hi] in a scrambled order, with
// every k-th (when k > 0) late by a further extra .. extra + 15 ms.
std::vector<Nanos> lateness(int n, Nanos lo, Nanos hi, int k = 0, Nanos extra = 0) {
  std::vector<Nanos> out;
  for (int i = 0; i < n; ++i) {
    const int j = (i * 37) % n;  // 37 is prime to every n used here
    Nanos v = lo + (hi - lo) * j / (n - 1);
    if (k > 0 && i % k == 0) v += extra + 15 * ms * j / (n - 1);
    out.push_back(v);
  }
  return out;
}

TEST(Busy, TimerLatenessJudgedAgainstTheTimersOwnQuietSpread) {
  struct Case {
    const char* what;
    std::vector<Nanos> quiet;  // the start-up waits, the first left out
    std::vector<Nanos> run;    // the ticks during the run
    bool wantSaid;
  };
  const Case cases[] = {
      // wine's 1 ms timer on an idle machine: least 1.1-1.3 ms, p90 1.6-2.1 ms.
      {"wine idle, jitter as measured", lateness(32, 1'100 * us, 2'000 * us), lateness(400, 1'150 * us, 2'200 * us),
       false},
      {"wine idle, a calm start", lateness(32, 1'300 * us, 1'700 * us), lateness(400, 1'100 * us, 2'200 * us), false},
      {"wine idle, a rough start", lateness(32, 1'100 * us, 2'300 * us), lateness(400, 1'300 * us, 2'100 * us), false},
      // Windows' default tick with its own jitter of +-1 ms.
      {"coarse tick, idle", lateness(32, 12'600 * us, 14'600 * us), lateness(400, 12'600 * us, 14'600 * us), false},
      // Every fifth tick of the run 5-20 ms late: the threads were kept from running.
      {"wine busy", lateness(32, 1'100 * us, 2'000 * us), lateness(400, 1'150 * us, 2'200 * us, 5, 5 * ms), true},
      {"wine busy from the start", lateness(32, 1'100 * us, 2'000 * us, 5, 5 * ms),
       lateness(400, 1'150 * us, 2'200 * us, 5, 5 * ms), true},
      {"coarse tick, busy", lateness(32, 12'600 * us, 14'600 * us),
       lateness(400, 12'600 * us, 14'600 * us, 5, 5 * ms), true},
  };
  for (const auto& c : cases) {
    world wd;
    auto& r = wd.add("lab", "Lab");
    r.UDP = {"127.0.0.1"};
    wd.up(r, "udp", {10 * ms, 11 * ms, 10 * ms});
    const quietLateness q = quietOf(c.quiet);
    wd.res.busy.unstamped = 500;
    wd.res.busy.timerLate = c.run;
    wd.res.busy.timerGrain = q.least;
    wd.res.busy.timerQuietMedian = q.median;
    wd.res.busy.timerQuietP90 = q.p90;
    const busyFinding f = busyOf(wd.res);
    EXPECT_FALSE(f.stamped) << c.what;
    EXPECT_EQ(f.said, c.wantSaid) << c.what << ": quiet least " << q.least << " p90 " << q.p90 << ", run p90 beyond "
                                  << f.p90;
  }
}

class BusyLine : public testing::reportTest {};

TEST_F(BusyLine, LastInTheSummaryOnlyWhenBusy) {
  const std::string stamped = "› Busy machine: replies waited up to 4.7 ms to be read (not in the times)\n";
  const std::string unstamped = "› Busy machine: replies may have waited up to 4.7 ms (the times include it)\n";
  for (const auto& c : kBusyCases) {
    world wd;
    fill(wd, c);
    const std::string text = testing::termSummary(wd.res, false);
    const bool hasStamped = text.find("Busy machine: replies waited") != std::string::npos;
    const bool hasUnstamped = text.find("Busy machine: replies may have") != std::string::npos;
    EXPECT_EQ(hasStamped, c.wantSaid && c.wantStamped) << c.what << "\n" << text;
    EXPECT_EQ(hasUnstamped, c.wantSaid && !c.wantStamped) << c.what << "\n" << text;
    if (c.wantSaid && c.wantMost == 4'700 * us) {
      EXPECT_TRUE(text.ends_with(c.wantStamped ? stamped : unstamped)) << c.what << "\n" << text;
    }
  }
  world wd;
  fill(wd, kBusyCases[0]);
  const std::string text = testing::termSummary(wd.res, true);
  EXPECT_TRUE(text.ends_with("\33[33m› \33[0mBusy machine: replies waited up to 4.7 ms to be read (not in the times)\n"))
      << testing::showEscapes(text);
}

}  // namespace
}  // namespace tovarix
