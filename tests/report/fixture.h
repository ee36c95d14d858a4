#pragma once
// Hand-built run results for the report tests.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/result.h"
#include "bench/stats.h"
#include "core/clock.h"
#include "core/paint.h"
#include "report/model.h"
#include "report/term_text.h"
#include "support/paths.h"
#include "ui/catalog.h"

namespace tovarix::testing {

inline constexpr Nanos ms = kMillisecond;

/// A result together with the resolvers its targets point at.
struct world {
  std::vector<std::unique_ptr<resolver>> resolvers;  // stable addresses
  result res;

  world() { res.fam = "IPv4"; }

  resolver& add(std::string id, std::string name, std::string group = "global") {
    auto r = std::make_unique<resolver>();
    r->ID = std::move(id);
    r->Name = std::move(name);
    r->Group = std::move(group);
    resolvers.push_back(std::move(r));
    return *resolvers.back();
  }

  /// An up target with these cached samples and counters.
  target& up(const resolver& r, std::string proto, std::vector<Nanos> cached, std::int64_t sent = 10,
             std::int64_t lost = 0) {
    target& t = raw(r, std::move(proto));
    t.up = true;
    t.cached = std::move(cached);
    t.sent = sent;
    t.lost = lost;
    return t;
  }

  /// A target that never connected.
  target& down(const resolver& r, std::string proto, std::string err) {
    target& t = raw(r, std::move(proto));
    t.err = std::move(err);
    return t;
  }

  /// A target that failed at step with kind.
  target& failed(const resolver& r, std::string proto, FailStep step, FailKind kind) {
    target& t = raw(r, std::move(proto));
    t.err = "failed";
    t.errStep = step;
    t.errKind = kind;
    return t;
  }

 private:
  target& raw(const resolver& r, std::string proto) {
    auto t = std::make_unique<target>();
    t->r = &r;
    t->proto = *parseProto(proto);  // tests name protocols by their ids
    res.targets.push_back(std::move(t));
    return *res.targets.back();
  }
};

/// An edge name whose first address was connected to in rtt.
inline edgeHop hop(std::string name, std::string address, Nanos rtt) {
  return {std::move(name), std::move(address), rtt, edgeState::measured, ""};
}

/// An edge name whose answer came to state (not measured).
inline edgeHop hop(std::string name, std::string address, edgeState state, std::string err = "") {
  return {std::move(name), std::move(address), -1, state, std::move(err)};
}

/// t's edge names as the check leaves them: the hops, their measured median
/// as its edge, and the baseline when given.
inline void setEdge(target& t, std::vector<edgeHop> hops, edgeHop base = {}) {
  std::vector<Nanos> rtts;
  for (const auto& h : hops)
    if (h.state == edgeState::measured) rtts.push_back(h.rtt);
  t.edgeHops = std::move(hops);
  t.edgeBase = std::move(base);
  t.edge = quantile(rtts, 0.5);
}

/// A run over every protocol that shows each kind of cell: a machine resolver,
/// a loss in one column, a resolver that answered nothing over UDP, one that is
/// down everywhere, one that rewrites NXDOMAIN and one with heavy loss. The
/// edge check ran: each up target has its names, in every state a name can
/// come to, and the baseline.
inline void buildSample(world& wd) {
  wd.res.names = {"example.com", "example.net"};
  auto from = std::make_shared<Origin>();
  from->City = "Frankfurt am Main";
  from->Country = "DE";
  from->ASN = 3320;
  from->Org = "Deutsche Telekom AG";
  wd.res.from = from;

  auto& sys = wd.add("system-1", "127.0.0.53", "system");
  sys.UDP = {"127.0.0.53"};
  wd.up(sys, "udp", {30 * ms, 32 * ms}).ip = "127.0.0.53";
  wd.up(sys, "tcp", {35 * ms}).ip = "127.0.0.53";

  auto& cf = wd.add("cloudflare", "Cloudflare");
  cf.UDP = {"127.0.0.11", "127.0.0.12"};
  target& udp = wd.up(cf, "udp", {12'400'000});
  udp.ip = "127.0.0.11";
  udp.uncached = {40 * ms, 44 * ms};
  udp.egress = "127.0.0.200";
  udp.ecs = 0;
  wd.up(cf, "tcp", {15 * ms}).ip = "127.0.0.11";
  target& dot = wd.up(cf, "dot", {20 * ms});
  dot.ip = "127.0.0.11";
  dot.host = "one.one.one.one";
  dot.hsParts.total = 25 * ms;
  target& doh = wd.up(cf, "doh", {18'700'000}, 10, 1);
  doh.ip = "127.0.0.11";
  doh.url = "https://cloudflare-dns.com/dns-query";
  doh.hsParts.total = 30 * ms;
  doh.dnssec = 1;
  target& doq = wd.down(cf, "doq", "timeout");
  doq.ip = "127.0.0.11";
  doq.host = "one.one.one.one";

  auto& ali = wd.add("alidns", "阿里DNS", "cn");
  wd.up(ali, "udp", {}, 10, 10).ip = "127.0.0.21";
  target& alidot = wd.up(ali, "dot", {250 * ms});
  alidot.ip = "127.0.0.21";
  alidot.host = "dns.alidns.com";
  alidot.hsParts.total = 100 * ms;
  alidot.ecs = 1;
  target& alidoq = wd.up(ali, "doq", {150 * ms});
  alidoq.ip = "127.0.0.21";
  alidoq.host = "dns.alidns.com";
  alidoq.hsParts.total = 9'400'000;

  auto& q9 = wd.add("quad9", "Quad9");
  wd.down(q9, "udp", "timeout").ip = "127.0.0.31";
  wd.down(q9, "tcp", "lookup").ip = "127.0.0.31";
  target& q9dot = wd.down(q9, "dot", "tls");
  q9dot.ip = "127.0.0.31";
  q9dot.host = "dns.quad9.net";

  auto& rw = wd.add("rewriter", "Rewriter", "region");
  target& rwudp = wd.up(rw, "udp", {60 * ms});
  rwudp.ip = "127.0.0.41";
  rwudp.uncached = {70 * ms};
  rwudp.nxRewrite = true;
  rwudp.dnssec = 0;

  auto& lossy = wd.add("lossy", "Lossy");
  wd.up(lossy, "udp", {8 * ms}, 10, 3).ip = "127.0.0.51";

  const edgeHop base = hop("www.cloudflare.com", "203.0.113.1", 4 * ms);
  const std::string akamai = "a2.w10.akamai.net", google = "google.com";
  for (auto& t : wd.res.targets) {
    if (!t->up) continue;
    if (t->r == &cf) {
      setEdge(*t, {hop(akamai, "203.0.113.10", 18 * ms), hop(google, "203.0.113.20", 6 * ms)}, base);
    } else if (t->r == &sys) {
      setEdge(*t, {hop(akamai, "198.51.100.10", 9 * ms), hop(google, "198.51.100.20", 9'400'000)}, base);
    } else if (t->r == &lossy) {
      setEdge(*t, {hop(akamai, "0.0.0.0", edgeState::blocked), hop(google, "10.1.2.3", edgeState::notPublic)}, base);
    } else if (t->r == &rw) {
      setEdge(*t, {hop(akamai, "198.51.100.30", 30 * ms), hop(google, "", edgeState::noAnswer)});
    } else if (t->r == &ali) {
      setEdge(*t, {hop(akamai, "192.0.2.40", edgeState::error, "connect: connection refused"),
                   hop(google, "192.0.2.41", 41 * ms)},
              hop("www.cloudflare.com", "203.0.113.1", edgeState::error, "connect: timed out"));
    }
  }
}

/// The report of res as the driver makes it.
inline report reportOf(const result& res, std::string source = "x", Nanos elapsed = 0, std::int64_t rounds = 5,
                       const earlierRun* earlier = nullptr) {
  return makeReport(res, runFacts{std::move(source), elapsed, rounds, earlier});
}

/// The summary lines of res as the terminal shows them, each ending in a line break.
inline std::string termSummary(const result& res, bool color, const earlierRun* earlier = nullptr) {
  std::string out;
  for (const auto& line : summary(res, ranked(res), earlier)) out += termLine(line, color) + "\n";
  return out;
}

/// s without colour sequences.
inline std::string stripEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\33') {
      i = s.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += s[i];
  }
  return out;
}

/// Colour codes made readable: "\33[32m" becomes "{32}".
inline std::string showEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\33' && i + 1 < s.size() && s[i + 1] == '[') {
      auto end = s.find('m', i);
      out += "{" + s.substr(i + 2, end - i - 2) + "}";
      i = end;
      continue;
    }
    out += s[i];
  }
  return out;
}

/// Compares got with tests/report/golden/<name>; TOVARIX_UPDATE_GOLDEN=1 rewrites the file.
inline void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(TOVARIX_SOURCE_DIR) + "/tests/report/golden/" + name;
  if (std::getenv("TOVARIX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden " << name;
}

/// Sets colour and language for one test and puts them back afterwards; the
/// reports take colour as the color flag, the process-wide switch only
/// proves that they ignore it.
class reportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedColor_ = useColor;
    savedLang_ = curLang;
    useColor = false;
    curLang = "en";
  }
  void TearDown() override {
    useColor = savedColor_;
    curLang = savedLang_;
  }
  bool color = false;

 private:
  bool savedColor_ = false;
  std::string savedLang_;
};

}  // namespace tovarix::testing
