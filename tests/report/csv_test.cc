/*
 * Checks the text that printCsv writes for a run's query log, and how csvField quotes a single
 * value. A test that prints rows builds its world by hand and adds the targets first, because the
 * queryLog is then given pointers to them. Entries go in through add, addConnect and addEdge with
 * times in nanoseconds, and the output is compared as plain text, so a moved column, a rounded
 * digit or a different line ending fails.
 */
#include "report/csv.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

class Csv : public testing::reportTest {};

// A comma, a double quote, a line feed or a carriage return puts quotes round the field, and
// quotes inside are doubled: a lone quote becomes four, the outer pair round a doubled one.
// Semicolons, apostrophes and non-ASCII letters need none, and an empty field stays empty.
TEST_F(Csv, FieldsAreQuotedOnlyWhenTheyNeedIt) {
  struct fieldCase {
    std::string in, want;
  };
  const fieldCase kCases[] = {
      {"", ""},
      {"cloudflare", "cloudflare"},
      {"阿里DNS", "阿里DNS"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"it's; fine", "it's; fine"},
  };
  for (const auto& c : kCases) EXPECT_EQ(csvField(c.in), c.want) << c.in;
}

// No query log is attached, which must still give the 18 column names and a CRLF rather than empty
// output.
TEST_F(Csv, WithoutRecordedQueriesOnlyTheHeader) {
  world wd;
  StringWriter w;
  printCsv(w, wd.res);
  EXPECT_EQ(w.text,
            "resolver,protocol,address,phase,round,name,start_ms,rtt_us,rcode,addresses,error,"
            "wait_us,tcp_us,tls_us,quic_us,retry_us,error_step,error_kind\r\n");
}

// One target's queries recorded out of order, as parallel tasks finish them.
TEST_F(Csv, RowsComeInStartOrderWithFixedNumberForms) {
  world wd;
  auto& r = wd.add("odd,\"id\"", "Odd");
  target& t = wd.up(r, "dot", {5 * ms});
  t.ip = "127.0.0.5";
  // The steps add up to the total, 4'000'999 + 8'344'679 = 12'345'678, but each is cut to whole
  // microseconds on its own: the row shows 4000 and 8344 beside 12345.
  t.hsParts = {.total = 12'345'678, .tcp = 4'000'999, .tls = 8'344'679};
  // start_ms counts from here and is cut, not rounded: t0 + 39'999'999 prints as 39.999.
  const Nanos t0 = 1'000'000'000;
  wd.res.queries = std::make_unique<queryLog>(std::vector<const target*>{&t}, t0);
  queryLog& log = *wd.res.queries;

  // A wait of 1'999 ns prints as 1. In the next answer a wait of 0 still prints as 0, whereas an
  // answer that leaves wait unset gets an empty column.
  answer ok{.rcode = 3, .rtt = 2'345'678, .wait = 1'999};
  answer two{.rcode = 0, .addrs = {"192.0.2.1", "192.0.2.2"}, .rtt = 999, .wait = 0};
  answer lost{.err = withFail(Err("read udp 127.0.0.5:53: i/o timeout, after \"2s\"", ErrKind::timeout),
                              FailStep::query, FailKind::timedOut)};
  // An error nobody placed leaves the last two columns empty.
  answer badReply{.rtt = 7'000'000, .err = Err("reply does not match")};
  const Error refused = withFail(Err("connect: refused"), FailStep::connect, FailKind::refused);

  // By start time the six entries come out as the sixth, second, fourth, first, third and fifth
  // added.
  log.add(t, {queryPhase::uncached, 3}, "x7.nx.test", t0 + 40'000'000, ok);
  log.addConnect(t, t0 + 1'234'567, 12'345'678, nullptr);
  log.add(t, {queryPhase::warmup, queryRow::kNoRound}, "www.lab.test", t0 + 15'000'000'000, two);
  log.add(t, {queryPhase::cached, 3}, "www.lab.test", t0 + 39'999'999, lost);
  log.add(t, {queryPhase::check, queryRow::kNoRound}, "ecs.lab.test", t0 + 3'600'000'000'000, badReply);
  // Five nanoseconds after the start print as 0.000. With an error the round trip stays empty
  // instead of showing the 0 passed here.
  log.addConnect(t, t0 + 5, 0, &refused);

  StringWriter w;
  printCsv(w, wd.res);
  const std::string id = "\"odd,\"\"id\"\"\",dot,127.0.0.5,";
  // The wait only where the reply had a stamp; the handshake's steps only
  // on the connect row that worked.
  EXPECT_EQ(w.text,
            "resolver,protocol,address,phase,round,name,start_ms,rtt_us,rcode,addresses,error,"
            "wait_us,tcp_us,tls_us,quic_us,retry_us,error_step,error_kind\r\n" +
                id + "connect,,,0.000,,,,connect: refused,,,,,,connect,refused\r\n" +
                id + "connect,,,1.234,12345,,,,,4000,8344,,,,\r\n" +
                id + "cached,3,www.lab.test,39.999,,,,\"read udp 127.0.0.5:53: i/o timeout, after \"\"2s\"\"\",,,,,,query,timed_out\r\n" +
                id + "uncached,3,x7.nx.test,40.000,2345,3,0,,1,,,,,,\r\n" +
                id + "warmup,,www.lab.test,15000.000,0,0,2,,0,,,,,,\r\n" +
                id + "check,,ecs.lab.test,3600000.000,7000,,,reply does not match,,,,,,,\r\n");
}

// UDP sends nothing to connect: its connect row has no round trip, where
// TCP's has one however short.
TEST_F(Csv, UdpConnectRowShowsNoHandshake) {
  world wd;
  auto& r = wd.add("r", "R");
  target& udp = wd.up(r, "udp", {5 * ms});
  target& tcp = wd.up(r, "tcp", {5 * ms});
  tcp.hsParts = {.total = 1'000, .tcp = 1'000};
  wd.res.queries = std::make_unique<queryLog>(std::vector<const target*>{&udp, &tcp}, 0);
  wd.res.queries->addConnect(udp, 1'000'000, 0, nullptr);
  wd.res.queries->addConnect(tcp, 2'000'000, 1'000, nullptr);
  StringWriter w;
  printCsv(w, wd.res);
  // The line break in front pins the match to the start of a row.
  EXPECT_NE(w.text.find("\r\nr,udp,,connect,,,1.000,,,,,,,,,,,\r\n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\r\nr,tcp,,connect,,,2.000,1,,,,,1,,,,,\r\n"), std::string::npos) << w.text;
}

// An edge connect prints under the first target given the address: the
// address it connected to, the edge name, and its SYN round trip both as
// the round trip and as the TCP step.
TEST_F(Csv, EdgeRowsShowTheAddressConnectedTo) {
  world wd;
  auto& r = wd.add("r", "R");
  target& t = wd.up(r, "dot", {5 * ms});
  t.ip = "127.0.0.5";
  t.edgeHops = {{.name = "a.example", .address = "23.45.67.89"}, {.name = "b.example", .address = "2606:4700::6810:1"}};
  t.edgeBase = {.name = "base.example", .address = "104.16.1.1"};
  wd.res.queries = std::make_unique<queryLog>(std::vector<const target*>{&t}, 0);
  const Error timedOut = withFail(Err("dial tcp [2606:4700::6810:1]:443: i/o timeout", ErrKind::timeout),
                                  FailStep::connect, FailKind::timedOut);
  // addEdge gets only the name, so the address column has to come from the hop or baseline of that
  // name in t, not from t.ip.
  wd.res.queries->addEdge(t, "a.example", 3'000'000, 12'345'678, nullptr);
  wd.res.queries->addEdge(t, "b.example", 3'500'000, 0, &timedOut);
  // 999 ns is less than a microsecond and prints as 0 in both columns, where the failed connect
  // before it leaves both empty.
  wd.res.queries->addEdge(t, "base.example", 4'000'000, 999, nullptr);
  StringWriter w;
  printCsv(w, wd.res);
  const std::string header =
      "resolver,protocol,address,phase,round,name,start_ms,rtt_us,rcode,addresses,error,"
      "wait_us,tcp_us,tls_us,quic_us,retry_us,error_step,error_kind\r\n";
  EXPECT_EQ(w.text, header +
                        "r,dot,23.45.67.89,edge,,a.example,3.000,12345,,,,,12345,,,,,\r\n"
                        "r,dot,2606:4700::6810:1,edge,,b.example,3.500,,,,dial tcp [2606:4700::6810:1]:443: i/o "
                        "timeout,,,,,,connect,timed_out\r\n"
                        "r,dot,104.16.1.1,edge,,base.example,4.000,0,,,,,0,,,,,\r\n");
}

}  // namespace
}  // namespace tovarix
