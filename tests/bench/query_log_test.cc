// The per-query record: small enough for the largest run, safe from many tasks.
#include "bench/query_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace tovarix {
namespace {

// Live heap bytes of this test program, counted by the allocation functions below.
std::atomic<std::int64_t> liveBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace
}  // namespace tovarix

// Kept out of line: the compiler must not pair these with the malloc inside.
[[gnu::noinline]] void* operator new(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + tovarix::kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  tovarix::liveBytes += static_cast<std::int64_t>(n);
  return p + tovarix::kHeader;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = static_cast<unsigned char*>(p) - tovarix::kHeader;
  tovarix::liveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The nothrow forms too (std::stable_sort's buffer): left to a sanitizer's
// runtime, they would hand this delete memory without the header.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace tovarix {
namespace {

// The largest run the command line allows with the memory target in mind:
// 1,000 targets, 100 rounds, every query recorded.
constexpr std::size_t kTargets = 1000;
constexpr std::uint16_t kRounds = 100;
constexpr std::int64_t kBudget = 64 << 20;
// The log may take a quarter of it; the rest is the run's own.
constexpr std::int64_t kLogShare = kBudget / 4;

TEST(QueryLog, ThousandTargetsHundredRoundsFitTheMemoryTarget) {
  static_assert(sizeof(queryRow) <= 40, "a row is a few fixed-width numbers");
  std::vector<target> targets(kTargets);
  std::vector<const target*> ptrs;
  for (const auto& t : targets) ptrs.push_back(&t);
  const std::vector<std::string> names = {"www.wikipedia.org", "www.amazon.com", "www.qq.com"};
  const answer ok{.rcode = 0, .addrs = {"192.0.2.1", "192.0.2.2"}, .rtt = 12 * kMillisecond};
  const answer lost{.err = Err("read udp 127.0.0.1:53: i/o timeout", ErrKind::timeout)};
  const answer nx{.rcode = 3, .rtt = 40 * kMillisecond};
  const std::size_t perTarget = 1 + names.size() + kRounds + kRounds / 2 + 3;

  const std::int64_t before = liveBytes;
  {
    queryLog log(ptrs, 0, kTargets * perTarget);
    for (const auto& t : targets) {
      log.addConnect(t, 1, 25 * kMillisecond, nullptr);
      for (const auto& n : names) log.add(t, {queryPhase::warmup, queryRow::kNoRound}, n, 2, ok);
      for (std::uint16_t j = 1; j <= kRounds; ++j) {
        log.add(t, {queryPhase::cached, j}, names[j % names.size()], j, j % 10 ? ok : lost);
        // Every uncached name is new, as randLabel makes them.
        const std::string label = "q" + std::to_string(&t - targets.data()) + "x" + std::to_string(j) + "zz9k2";
        if (j % 2) log.add(t, {queryPhase::uncached, j}, label + ".nx.example.net", j, nx);
      }
      for (const char* c : {"www.bogus.example", "www.signed.example", "o-o.myaddr.example"})
        log.add(t, {queryPhase::check, queryRow::kNoRound}, c, 3, ok);
    }
    const std::int64_t used = liveBytes - before;
    EXPECT_EQ(log.rows().size(), kTargets * perTarget);
    EXPECT_EQ(log.rows().capacity(), kTargets * perTarget) << "no growth beyond the room made at the start";
    EXPECT_LT(used, kLogShare) << used << " bytes";
    std::printf("log of %zu rows: %lld bytes\n", log.rows().size(), static_cast<long long>(used));
  }
  EXPECT_EQ(liveBytes - before, 0) << "everything freed with the log";
}

TEST(QueryLog, RecordsFromManyTasksAtOnce) {
  constexpr int kTasks = 8;
  constexpr int kEach = 500;
  std::vector<target> targets(kTasks);
  std::vector<const target*> ptrs;
  for (const auto& t : targets) ptrs.push_back(&t);
  queryLog log(ptrs, 100);
  std::vector<std::thread> tasks;
  for (int k = 0; k < kTasks; ++k)
    tasks.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        answer a{.rtt = i};
        if (i % 7 == 0) a.err = Err("timeout " + std::to_string(i % 3));
        log.add(targets[k], {queryPhase::cached, 1}, "name" + std::to_string(i % 5), 100 + i, a);
      }
    });
  for (auto& t : tasks) t.join();

  ASSERT_EQ(log.rows().size(), std::size_t{kTasks * kEach});
  std::vector<int> perTarget(kTasks);
  for (const auto& r : log.rows()) {
    ++perTarget[r.target];
    const auto i = static_cast<int>(r.start);
    EXPECT_EQ(log.text(r.name), "name" + std::to_string(i % 5));
    EXPECT_EQ(r.answered, i % 7 != 0);
    if (!r.answered) {
      EXPECT_EQ(log.text(r.error), "timeout " + std::to_string(i % 3));
    }
  }
  for (int n : perTarget) EXPECT_EQ(n, kEach);
}

}  // namespace
}  // namespace tovarix
