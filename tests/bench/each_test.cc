/*
 * Exercises the helper that runs a callback over a list of targets with a cap on how many run at
 * once, and the function that shortens an error to a few words. The first two tests use targets
 * only as things to visit: counters inside the callback show how often each was reached and how
 * many calls overlapped. The last test is a plain table from error to expected words.
 */
#include "bench/each.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "bench/errors.h"

namespace tovarix {
namespace {

TEST(Each, RunsEveryTargetOnceWithinTheLimit) {
  for (std::int64_t limit : {1, 3, 16, 100}) {
    std::vector<target> ts(40);
    std::vector<target*> ptrs;
    for (auto& t : ts) ptrs.push_back(&t);
    // running counts the callbacks inside at this moment and peak keeps its highest value; both
    // are atomic because callbacks overlap.
    std::atomic<int> running{0}, peak{0};
    each(ptrs, limit, [&](target& t) {
      int now = ++running;
      int p = peak.load();
      // A failed exchange reloads p with the current peak, so the loop ends as soon as another
      // callback has stored a value at least as high.
      while (now > p && !peak.compare_exchange_weak(p, now)) {}
      t.sent++;
      // The pause makes callbacks overlap; without it each could finish before the next began, and
      // the parallel check below could see a peak of 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
    });
    for (auto& t : ts) EXPECT_EQ(t.sent, 1) << limit;
    EXPECT_LE(peak.load(), limit);
    if (limit > 1) {
      EXPECT_GT(peak.load(), 1) << "runs in parallel";
    }
  }
}

TEST(Each, OrderIsShuffledEveryCall) {
  std::vector<target> ts(20);
  std::vector<target*> ptrs;
  for (auto& t : ts) ptrs.push_back(&t);
  std::set<std::vector<const target*>> orders;
  for (int call = 0; call < 5; ++call) {
    std::vector<const target*> order;
    // A limit of 1 lets the callback append to a plain vector without a lock, and makes the
    // recorded order the order of the calls.
    each(ptrs, 1, [&](target& t) { order.push_back(&t); });
    orders.insert(order);
  }
  // Two different orders among five calls are enough, so a chance repeat does not fail the test.
  EXPECT_GT(orders.size(), 1u);
  each({}, 4, [](target&) { FAIL(); });
}

TEST(ErrText, ShortWords) {
  struct Case { std::optional<Error> err; std::string want; };
  // The step can matter as well as the kind: closed during tls gives "tls", but closed during
  // query keeps the error's own text. A long text is cut, so the 43 characters ending in "abc"
  // lose those three.
  const Case cases[] = {
      {std::nullopt, ""},
      {Err("read udp: i/o timeout", ErrKind::timeout), "timeout"},
      {withFail(Err("quic: idle"), FailStep::query, FailKind::timedOut), "timeout"},
      // The words come from the kind whatever the system's text says.
      {withFail(Err("No connection could be made"), FailStep::connect, FailKind::refused), "refused"},
      {withFail(Err("read: aborted"), FailStep::query, FailKind::reset), "reset"},
      {withFail(Err("unknown authority"), FailStep::tls, FailKind::certUntrusted), "tls"},
      {withFail(Err("name"), FailStep::tls, FailKind::certName, "a.test"), "tls"},
      {withFail(Err("alert"), FailStep::tls, FailKind::tlsAlert, "handshake_failure"), "tls"},
      {withFail(Err("server chose protocol h3"), FailStep::tls, FailKind::alpn, "h3"), "tls"},
      {withFail(Err("tls: handshake: EOF"), FailStep::tls, FailKind::closed), "tls"},
      {withFail(Err("unexpected EOF"), FailStep::query, FailKind::closed), "unexpected EOF"},
      {withFail(Err("connect: host is down"), FailStep::connect, FailKind::noRoute), "unreachable"},
      {withFail(Err("doh: HTTP 403"), FailStep::http, FailKind::httpStatus, "403"), "HTTP 403"},
      {Err("connection refused, says the text alone"), "connection refused, says the text alone"},
      {Err("0123456789012345678901234567890123456789abc"), "0123456789012345678901234567890123456789"},
      {Err("short"), "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(errText(c.err), c.want) << (c.err ? c.err->text : "none");
  // Cut after the 40th byte even inside a multi-byte character.
  EXPECT_EQ(errText(Err(std::string(39, 'a') + "é")).size(), 40u);
}

}  // namespace
}  // namespace tovarix
