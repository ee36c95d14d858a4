/*
 * Round-trips numbers, texts and sample lists through packer and unpacker, then feeds the unpacker
 * broken bytes. Reads must follow the order of the writes. A read reports success as a bool, and
 * done() tells whether the input was used up without a failure.
 */
#include "history/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tovarix {
namespace {

// Stepping from kMax to kMin is a difference of 1 - 2^64, which wraps to 1 in 64 bits; adding with
// the same wrap leads back to kMin.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(Pack, SamplesComeBackExactly) {
  const std::vector<std::vector<Nanos>> cases = {
      {},
      {0},
      {12'345'678, 12'000'001, 40'000'000, 1},  // differences of either sign
      {kMax, kMin, 0, kMax},                    // differences that wrap
      {-1, -1, 5},
  };
  for (const auto& c : cases) {
    packer p;
    p.deltas(c);
    unpacker u(p.bytes());
    std::vector<Nanos> back;
    ASSERT_TRUE(u.deltas(back)) << c.size();
    EXPECT_TRUE(u.done());
    EXPECT_EQ(back, c);
  }
}

TEST(Pack, CloseSamplesTakeFewBytes) {
  // Ten sorted waits a few microseconds apart: one to two bytes each after the first.
  std::vector<Nanos> waits;
  for (int i = 0; i < 10; ++i) waits.push_back(20'000 + i * 700);
  packer p;
  p.deltas(waits);
  // One byte for the count, three for 20'000 (above 2^14), and two for each of the nine steps of
  // 700 (above 2^7): 22 at most.
  EXPECT_LE(p.bytes().size(), 1u + 3 + 9 * 2);
}

TEST(Pack, MixedFieldsReadBackInOrder) {
  packer p;
  p.number(0);
  p.number(300);
  p.signedNumber(-2);
  p.text("");
  p.text("dns.example ✓");
  p.texts({"a", "", "bc"});
  unpacker u(p.bytes());
  // The start values differ from what was packed, so a read that returns true without storing
  // anything is noticed.
  std::uint64_t n0 = 9, n1 = 0;
  std::int64_t s = 0;
  std::string t0 = "x", t1;
  std::vector<std::string> ts;
  ASSERT_TRUE(u.number(n0) && u.number(n1) && u.signedNumber(s) && u.text(t0) && u.text(t1) && u.texts(ts));
  EXPECT_TRUE(u.done());
  EXPECT_EQ(n0, 0u);
  EXPECT_EQ(n1, 300u);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(t0, "");
  EXPECT_EQ(t1, "dns.example ✓");
  EXPECT_EQ(ts, (std::vector<std::string>{"a", "", "bc"}));
}

TEST(Pack, DamagedBytesFailWithoutReadingPastTheEnd) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"varint cut short", "\x85"},
      {"varint longer than 64 bits", std::string(11, '\xff')},
      {"count beyond the bytes", "\x7f\x01\x02"},
      {"last element cut", std::string("\x02\x02", 2)},
  };
  for (const auto& c : cases) {
    unpacker u(c.bytes);
    std::vector<Nanos> v;
    EXPECT_FALSE(u.deltas(v)) << c.what;
    // For the empty input no bytes are left over either, so done() has to remember the failed
    // read.
    EXPECT_FALSE(u.done()) << c.what;
    std::vector<std::string> ts;
    unpacker again(c.bytes);
    EXPECT_FALSE(again.texts(ts) && again.done()) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
