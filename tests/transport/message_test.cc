#include "transport/message.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "support/dns_answer.h"

namespace tovarix {
namespace {

using testing::answerSpec;
using testing::makeAnswer;
using testing::recA;
using testing::recAAAA;
using testing::recCNAME;
using testing::recTXT;

Bytes query(std::string_view name, std::uint16_t type = kTypeA, std::uint16_t id = 0x1234) {
  auto q = newQuery(name, type, id);
  EXPECT_TRUE(q) << name << ": " << (q ? "" : q.error().text);
  return q ? *q : Bytes{};
}

TEST(NewQuery, WireFormIsFixed) {
  Bytes q = query("www.lab.test", kTypeTXT, 0xbeef);
  const Bytes want = {
      0xbe, 0xef, 0x01, 0x20, 0, 1, 0, 0, 0, 0, 0, 1,             // ID, RD, AD, QD=1, AR=1
      3, 'w', 'w', 'w', 3, 'l', 'a', 'b', 4, 't', 'e', 's', 't', 0,  // name
      0, 16, 0, 1,                                                  // TXT IN
      0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0,                       // OPT 1232, TTL 0, no data
  };
  EXPECT_EQ(q, want);
}

TEST(NewQuery, FinalDotAndEmptyName) {
  EXPECT_EQ(query("www.lab.test"), query("www.lab.test."));
  Bytes root = query("");
  ASSERT_GT(root.size(), 13u);
  EXPECT_EQ(root[12], 0) << "root name is a single zero octet";
  EXPECT_EQ(root, query("."));
}

TEST(NewQuery, RefusesOverlongNames) {
  std::string label64(64, 'a');
  std::string long256;
  while (long256.size() < 256) long256 += "abcdefgh.";
  for (const std::string& name : {label64 + ".test", long256}) {
    auto q = newQuery(name, kTypeA, 1);
    ASSERT_FALSE(q) << name;
    EXPECT_NE(q.error().text.find("overflow"), std::string::npos) << q.error().text;
  }
  EXPECT_TRUE(newQuery(std::string(63, 'a') + ".test", kTypeA, 1));
}

TEST(RandLabel, TwelveLowercaseAlnum) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto l = randLabel();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size(), 12u);
    EXPECT_EQ(l->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << *l;
    seen.insert(*l);
  }
  EXPECT_EQ(seen.size(), 50u);
}

struct ReplyCase {
  const char* what;
  answerSpec spec;
  std::uint16_t rcode;
  bool ad;
  std::vector<std::string> addrs;
  std::vector<std::string> texts;
  const char* err;  // nullptr: no error
  const char* detail = nullptr;  // the failure's short reason, where checked
};

TEST(ParseReply, Table) {
  const std::vector<ReplyCase> cases = {
      {"plain A", {.answers = {recA("192.0.2.1")}}, 0, false, {"192.0.2.1"}, {}, nullptr},
      {"NXDOMAIN", {.rcode = kRcodeNXDomain}, 3, false, {}, {}, nullptr},
      {"SERVFAIL with AD", {.rcode = kRcodeServFail, .ad = true}, 2, true, {}, {}, nullptr},
      {"name in other case", {.answers = {recA("192.0.2.7")}, .name = "WwW.LaB.TeSt."}, 0, false,
       {"192.0.2.7"}, {}, nullptr},
      {"AAAA question to A query", {.type = kTypeAAAA}, 0, false, {}, {}, "reply for another name"},
      {"other name", {.name = "other.lab.test."}, 0, false, {}, {}, "reply for another name", "name mismatch"},
      {"QR clear", {.qrClear = true}, 0, false, {}, {}, "reply for another query"},
      {"other ID", {.id = 0x4321}, 0, false, {}, {}, "reply for another query", "ID mismatch"},
      {"CNAME then two A",
       {.answers = {recCNAME("edge.lab.test."), {"A", "192.0.2.1", "edge.lab.test."},
                    {"A", "192.0.2.2", "edge.lab.test."}}},
       0, false, {"192.0.2.1", "192.0.2.2"}, {}, nullptr},
      {"third record cut",
       {.answers = {recA("192.0.2.1"), recA("192.0.2.2"), recA("192.0.2.3")}, .cutAnswer = 2}, 0, false,
       {"192.0.2.1", "192.0.2.2"}, {}, nullptr},
      {"AAAA and A in order",
       {.answers = {recAAAA("2001:db8::1"), recA("192.0.2.9"), recAAAA("::ffff:1.2.3.4")}}, 0, false,
       {"2001:db8::1", "192.0.2.9", "::ffff:1.2.3.4"}, {}, nullptr},
      {"TXT two strings", {.answers = {recTXT("\"ab c\" \"def\""), recTXT("\"x\"")}}, 0, false, {},
       {"ab cdef", "x"}, nullptr},
      {"TC and no answers", {.tc = true}, 0, false, {}, {}, nullptr},
      {"no question", {.noQuestion = true}, 0, false, {}, {}, "question"},
  };
  const Bytes q = query("www.lab.test");
  for (const auto& c : cases) {
    auto r = parseReply(q, makeAnswer(q, c.spec));
    if (c.err) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().text.find(c.err), std::string::npos) << c.what << ": " << r.error().text;
      EXPECT_EQ(r.error().step, FailStep::query) << c.what;
      EXPECT_EQ(r.error().fail, FailKind::replyRejected) << c.what;
      EXPECT_FALSE(r.error().detail.empty()) << c.what;
      if (c.detail) {
        EXPECT_EQ(r.error().detail, c.detail) << c.what;
      }
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(r->rcode, c.rcode) << c.what;
    EXPECT_EQ(r->ad, c.ad) << c.what;
    EXPECT_EQ(r->addrs, c.addrs) << c.what;
    EXPECT_EQ(r->texts, c.texts) << c.what;
  }
}

TEST(ParseReply, TruncatedAndGarbageInputs) {
  const Bytes q = query("www.lab.test");
  const Bytes good = makeAnswer(q, {.answers = {recA("192.0.2.1")}, .edns = false});
  // Every prefix of a good reply must give a clean result, never an over-read.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + n);
    auto r = parseReply(q, cut);
    if (n < 12) {
      EXPECT_FALSE(r) << n;
    }
    if (r) {
      EXPECT_TRUE(r->addrs.empty()) << n;
    }
  }
  EXPECT_FALSE(parseReply(q, {}));
  EXPECT_FALSE(parseReply(q, Bytes(12, 0xff)));
  EXPECT_FALSE(parseReply({}, good)) << "short query means ID 0";
  // A compression pointer loop in the question must not hang or crash.
  Bytes loop = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1};
  EXPECT_FALSE(parseReply(q, loop));
}

TEST(Ipv6Text, Forms) {
  struct C {
    std::array<std::uint8_t, 16> a;
    const char* want;
  } cases[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "::ffff:1.2.3.4"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}, "2001:db8:1:1:1:1:1:0"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0, 0, 0, 0, 0}, "fe80::abcd:0:0:0"},
  };
  for (const auto& c : cases) {
    std::uint8_t raw[16];
    std::copy(c.a.begin(), c.a.end(), raw);
    EXPECT_EQ(ipv6Text(raw), c.want);
  }
}

}  // namespace
}  // namespace tovarix
