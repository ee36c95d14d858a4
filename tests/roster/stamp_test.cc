#include "roster/stamp.h"

#include <gtest/gtest.h>

#include "roster/base64.h"
#include "support/stamp_encoder.h"

namespace tovarix {
namespace {

using testing::stampBytes;
using testing::stampText;

// The bytes of a certificate hash as the encoder takes them; h in DecodesEachKind is the same
// value in the form the parser returns.
const std::string kHash(32, '\xab');

TEST(ParseStamp, ReadsARealDoHStamp) {
  auto s = parseStamp("sdns://AgcAAAAAAAAADTIxNy4xNjkuMjAuMjIADWRucy5hYS5uZXQudWsKL2Rucy1xdWVyeQ");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->kind, stampKind::doh);
  // The text starts with "AgcA", which decodes to 02 07 00: the kind byte for DoH, then the low
  // bytes of the eight-byte little-endian props.
  EXPECT_EQ(s->props, 7u);
  EXPECT_EQ(s->addr, "217.169.20.22");
  EXPECT_TRUE(s->hashes.empty());
  EXPECT_EQ(s->host, "dns.aa.net.uk");
  EXPECT_EQ(s->path, "/dns-query");
  EXPECT_TRUE(s->bootstrap.empty());
  // The encoder of the tests writes the same text.
  EXPECT_EQ(testing::dohStamp("217.169.20.22", "dns.aa.net.uk", "/dns-query"),
            "sdns://AgcAAAAAAAAADTIxNy4xNjkuMjAuMjIADWRucy5hYS5uZXQudWsKL2Rucy1xdWVyeQ");
}

TEST(ParseStamp, DecodesEachKind) {
  struct Case {
    const char* what;
    stampBytes in;
    dnsStamp want;
  };
  std::array<std::uint8_t, 32> h{};
  h.fill(0xab);
  // Fields left out of an expected stamp keep their defaults, so these rows also check that
  // nothing else was filled in. Empty items in a set are dropped: the bootstrap list of three
  // gives two, and an empty hash followed by a real one gives one. For DNSCrypt the provider name
  // lands in host and the 32-byte key is not reported in hashes. Kinds that are not supported
  // succeed with just their kind, whatever follows the first byte, so a list holding them can
  // still be read.
  const Case cases[] = {
      {"plain", stampBytes{}.byte(0).props(1).lp("9.9.9.9"), {stampKind::plain, 1, "9.9.9.9"}},
      {"plain v6 port", stampBytes{}.byte(0).props(0).lp("[2001:db8::1]:5353"),
       {stampKind::plain, 0, "[2001:db8::1]:5353"}},
      {"dnscrypt", stampBytes{}.byte(1).props(2).lp("1.2.3.4:8443").lp(std::string(32, 'k')).lp("2.dnscrypt-cert.x"),
       {stampKind::dnscrypt, 2, "1.2.3.4:8443", {}, "2.dnscrypt-cert.x"}},
      {"doh empty addr, hash, bootstrap",
       stampBytes{}.byte(2).props(0x0102030405060708).lp("").set({kHash}).lp("doh.example:8443").lp("/q").set(
           {"1.1.1.1", "", "[2001:db8::2]"}),
       {stampKind::doh, 0x0102030405060708, "", {h}, "doh.example:8443", "/q", {"1.1.1.1", "[2001:db8::2]"}}},
      {"doh empty hash item then hash", stampBytes{}.byte(2).props(0).lp("[::1]").set({"", kHash}).lp("h").lp("/"),
       {stampKind::doh, 0, "[::1]", {h}, "h", "/"}},
      {"dot", stampBytes{}.byte(3).props(0).lp("1.2.3.4").set({}).lp("dot.example"),
       {stampKind::dot, 0, "1.2.3.4", {}, "dot.example"}},
      {"doq with bootstrap", stampBytes{}.byte(4).props(0).lp("1.2.3.4:8853").set({}).lp("q.example").set({"8.8.8.8"}),
       {stampKind::doq, 0, "1.2.3.4:8853", {}, "q.example", "", {"8.8.8.8"}}},
      {"odoh target", stampBytes{}.byte(5).raw("anything at all"), {stampKind::unsupported}},
      {"dnscrypt relay", stampBytes{}.byte(0x81).lp("1.2.3.4"), {stampKind::unsupported}},
      {"odoh relay", stampBytes{}.byte(0x85), {stampKind::unsupported}},
      {"unknown kind", stampBytes{}.byte(0x42), {stampKind::unsupported}},
  };
  for (const auto& c : cases) {
    auto s = parseStamp(stampText(c.in));
    ASSERT_TRUE(s) << c.what << ": " << s.error().text;
    EXPECT_EQ(s->kind, c.want.kind) << c.what;
    EXPECT_EQ(s->props, c.want.props) << c.what;
    EXPECT_EQ(s->addr, c.want.addr) << c.what;
    EXPECT_EQ(s->hashes, c.want.hashes) << c.what;
    EXPECT_EQ(s->host, c.want.host) << c.what;
    EXPECT_EQ(s->path, c.want.path) << c.what;
    EXPECT_EQ(s->bootstrap, c.want.bootstrap) << c.what;
  }
}

TEST(ParseStamp, RejectsMalformedStamps) {
  constexpr const char* kOverrun = "DNS stamp: a length runs past the end";
  struct Case {
    const char* what;
    std::string in;
    std::string wantErr;
  };
  // A complete DoH stamp up to its path, so the extra bytes land where the optional bootstrap set
  // begins.
  auto doh = [](std::string_view extra) {
    return stampText(stampBytes{}.byte(2).props(0).lp("1.2.3.4").set({}).lp("h").lp("/").raw(extra));
  };
  const Case cases[] = {
      {"no scheme", "AgcAAAAAAAAADTIxNy4xNjkuMjAuMjI", "not a DNS stamp (no sdns://)"},
      {"other scheme", "https://dns.example/", "not a DNS stamp (no sdns://)"},
      {"padding", "sdns://AA==", "DNS stamp: bad base64url"},
      {"standard alphabet", "sdns://AA+/", "DNS stamp: bad base64url"},
      {"impossible length", "sdns://AAAAA", "DNS stamp: bad base64url"},
      {"space inside", "sdns://Ag cA", "DNS stamp: bad base64url"},
      {"empty payload", "sdns://", "DNS stamp: empty"},
      {"short props", stampText(stampBytes{}.byte(0).raw("\x01\x02")), kOverrun},
      {"no addr length", stampText(stampBytes{}.byte(0).props(0)), kOverrun},
      {"addr overruns", stampText(stampBytes{}.byte(0).props(0).byte(20).raw("1.2.3.4")), kOverrun},
      {"plain trailing", stampText(stampBytes{}.byte(0).props(0).lp("1.2.3.4").byte(0)), "DNS stamp: trailing bytes"},
      {"doh no path", stampText(stampBytes{}.byte(2).props(0).lp("1.2.3.4").set({}).lp("h")), kOverrun},
      {"doh set never ends", stampText(stampBytes{}.byte(2).props(0).lp("").byte(0x80).byte(0x80)), kOverrun},
      {"doh bootstrap overruns", doh("\x05" "1.2"), kOverrun},
      {"doh trailing after bootstrap", doh(std::string("\x07" "1.1.1.1" "\x00", 9)), "DNS stamp: trailing bytes"},
      {"hash of 31 bytes", stampText(stampBytes{}.byte(3).props(0).lp("").set({std::string(31, 'h')}).lp("h")),
       "DNS stamp: a certificate hash is not 32 bytes"},
      {"hash of 33 bytes", stampText(stampBytes{}.byte(3).props(0).lp("").set({std::string(33, 'h')}).lp("h")),
       "DNS stamp: a certificate hash is not 32 bytes"},
      {"dnscrypt short key", stampText(stampBytes{}.byte(1).props(0).lp("1.2.3.4").lp("k").lp("p")),
       "DNS stamp: the DNSCrypt key is not 32 bytes"},
      {"control byte in host", stampText(stampBytes{}.byte(3).props(0).lp("").set({}).lp("h\nx")),
       "DNS stamp: a text field holds a space, control or non-ASCII byte"},
  };
  for (const auto& c : cases) {
    auto s = parseStamp(c.in);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text, c.wantErr) << c.what;
  }
}

// A value should have few spellings: the standard alphabet allows padding to be left off entirely
// but not in part, and the URL alphabet takes none.
TEST(DecodeBase64, TakesOnlyCanonicalText) {
  struct Case {
    std::string_view in;
    b64Alphabet a;
    std::optional<std::string> want;
  };
  // In "TQ==" the Q is 010000, whose low four bits are unused and zero. R is 010001, so "TR=="
  // would also give "M" if the stray bit were ignored. "+/8=" is 62, 63, 60, which packs to fb ff,
  // bytes that show the result is not limited to text.
  const Case cases[] = {
      {"", b64Alphabet::standard, ""},
      {"TWFu", b64Alphabet::standard, "Man"},
      {"TWE=", b64Alphabet::standard, "Ma"},
      {"TWE", b64Alphabet::standard, "Ma"},
      {"TQ==", b64Alphabet::standard, "M"},
      {"TR==", b64Alphabet::standard, std::nullopt},  // stray low bits
      {"T===", b64Alphabet::standard, std::nullopt},
      {"TQ=", b64Alphabet::standard, std::nullopt},
      {"=TQ=", b64Alphabet::standard, std::nullopt},
      {"+/8=", b64Alphabet::standard, "\xfb\xff"},
      {"-_8", b64Alphabet::url, "\xfb\xff"},
      {"+/8", b64Alphabet::url, std::nullopt},
      {"TQ==", b64Alphabet::url, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decodeBase64(c.in, c.a);
    // An absent want means refusal, which differs from the first row, where empty input succeeds
    // with empty output.
    if (!c.want) {
      EXPECT_FALSE(got) << c.in;
      continue;
    }
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << c.in;
  }
}

}  // namespace
}  // namespace tovarix
