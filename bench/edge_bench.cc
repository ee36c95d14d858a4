// Where the answers send you: the edge check's figures through links of
// known round trip, beside the truth, and what the check adds to a run.
//
// Edge servers sit behind three links of 5, 20 and 40 ms round trip, eight
// addresses each, in a network namespace of their own (bench/edge_link.h:
// vde_switch and wirefilter at real-time priority delay every packet, SYNs
// included). 33 lab resolvers (the tests' DNS server on 127.0.80.1-33: UDP,
// TCP and DoT, 99 targets) answer six edge names with addresses spread over
// the links, and the baseline with one address. For each load, quiet and
// with one busy loop per core at normal priority, it runs the whole engine
// with and without edge names in the list, in turn, and prints:
//  - per link, the engine's figure for every address it was given beside
//    the truth: the smallest round trip from a SYN leaving to its SYN-ACK
//    arriving among the engine's own connects to that address, stamped by
//    the kernel on a packet socket on the client's tap. PASS when every
//    address is within 0.3 ms of it;
//  - the wall time of a run without the check and with it; PASS when the
//    check adds at most 2 s.
//
// Build with -DTOVARIX_BENCH=ON (loopback test settings); run as root. It
// makes its own network namespace: nothing leaves the machine.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "busy.h"
#include "bench/run.h"
#include "bench/stats.h"
#include "core/build_settings.h"
#include "edge_link.h"
#include "roster/list.h"
#include "support/crowd_server.h"
#include "support/dns_server.h"
#include "support/paths.h"

namespace tovarix {
namespace {

constexpr int kResolvers = 33;
constexpr const char* kResolverNet = "127.0.80.";
constexpr Nanos kLinks[] = {5 * kMillisecond, 20 * kMillisecond, 40 * kMillisecond};
constexpr int kPerLink = 8;
constexpr int kEdgeNames = 6;
constexpr const char* kBaseName = "base.edge.lab.test";
constexpr int kDefaultRuns = 3;
constexpr Nanos kTolerance = 300'000;  // the figure's target: within 0.3 ms of the truth
constexpr Nanos kAddedCap = 2 * kSecond;

double ms(Nanos n) { return static_cast<double>(n) / 1e6; }

std::string edgeName(int k) { return "e" + std::to_string(k + 1) + ".edge.lab.test"; }

// ---- the resolvers ----

std::string bare(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Resolver r sends edge name k to one address of link (r + k) % 3: every
// resolver meets every link, and the addresses of a link are shared out.
testing::reaction answerFor(const EdgeLinks& links, int r, const testing::received& q) {
  testing::reaction act;
  const std::string name = bare(q.q.name);
  if (name.ends_with(".nx.lab.test")) {
    act.spec.rcode = 3;
    return act;
  }
  if (name == kBaseName) {
    act.spec.answers = {testing::recA(links.addresses(0)[0])};
    return act;
  }
  for (int k = 0; k < kEdgeNames; ++k)
    if (name == edgeName(k)) {
      const auto& a = links.addresses(static_cast<std::size_t>((r + k) % std::size(kLinks)));
      act.spec.answers = {testing::recA(a[static_cast<std::size_t>(r * 5 + k) % a.size()])};
      return act;
    }
  act.spec.answers = {testing::recA("192.0.2.1")};
  return act;
}

std::string listJson(bool withEdges) {
  nlohmann::json rs = nlohmann::json::array();
  for (int i = 0; i < kResolvers; ++i) {
    const std::string ip = kResolverNet + std::to_string(i + 1);
    rs.push_back({{"id", "r" + std::to_string(i + 1)},
                  {"name", "Resolver " + std::to_string(i + 1)},
                  {"group", "global"},
                  {"udp", {ip}},
                  {"dot", {{"host", "dns.lab.test"}, {"ips", {ip}}}}});
  }
  nlohmann::json checks = {{"dnssec_bad", "www.bogus.lab.test"}, {"dnssec_good", "www.signed.lab.test"},
                           {"ecs", "ecs.lab.test"}};
  if (withEdges) {
    std::vector<std::string> names;
    for (int k = 0; k < kEdgeNames; ++k) names.push_back(edgeName(k));
    checks["edge"] = names;
    checks["edge_baseline"] = kBaseName;
  }
  nlohmann::json doc = {{"version", 1},
                        {"names", {"www.lab.test", "mail.lab.test", "shop.lab.test"}},
                        {"nxzone", "nx.lab.test"},
                        {"checks", checks},
                        {"resolvers", rs}};
  return doc.dump();
}

// ---- one load ----

struct linkTally {
  std::vector<Nanos> ours, truth;
  Nanos worst = 0;  // the largest |ours - truth|
  int missing = 0;  // addresses given but not measured, or without a captured handshake
};

struct loadResult {
  std::vector<linkTally> links = std::vector<linkTally>(std::size(kLinks));
  std::vector<Nanos> without, with;
};

std::size_t linkOf(const EdgeLinks& links, const std::string& addr) {
  for (std::size_t i = 0; i < std::size(kLinks); ++i) {
    const auto& a = links.addresses(i);
    if (std::find(a.begin(), a.end(), addr) != a.end()) return i;
  }
  return std::size(kLinks);
}

// Every address the run's targets were given, with the engine's figure.
std::map<std::string, Nanos> figures(const result& res, int& unmeasured) {
  std::map<std::string, Nanos> out;
  for (const auto& t : res.targets) {
    std::vector<const edgeHop*> hops;
    for (const auto& h : t->edgeHops) hops.push_back(&h);
    hops.push_back(&t->edgeBase);
    for (const edgeHop* h : hops) {
      if (h->address.empty()) continue;
      if (h->state == edgeState::measured) out[h->address] = h->rtt;
      else if (!out.count(h->address)) ++unmeasured, out[h->address] = -1;
    }
  }
  return out;
}

Nanos timedRun(const list& l, const runOpts& o, std::unique_ptr<result>& res) {
  const Nanos start = monoNow();
  res = run(Context::background(), l, {}, nullptr, o);
  return monoNow() - start;
}

void compare(EdgeLinks& links, const result& res, loadResult& out) {
  int unmeasured = 0;
  const auto ours = figures(res, unmeasured);
  const auto truth = links.synRoundTrips();
  for (const auto& [addr, fig] : ours) {
    const std::size_t li = linkOf(links, addr);
    if (li >= out.links.size()) continue;
    linkTally& t = out.links[li];
    auto it = truth.find(addr);
    if (fig < 0 || it == truth.end()) {
      ++t.missing;
      continue;
    }
    t.ours.push_back(fig);
    t.truth.push_back(it->second);
    t.worst = std::max<Nanos>(t.worst, std::llabs(fig - it->second));
  }
}

loadResult benchLoad(EdgeLinks& links, const list& with, const list& without, const runOpts& o, int runs) {
  loadResult out;
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<result> res;
    out.without.push_back(timedRun(without, o, res));
    links.clear();
    out.with.push_back(timedRun(with, o, res));
    compare(links, *res, out);
  }
  return out;
}

std::string range(const std::vector<Nanos>& v) {
  if (v.empty()) return "-";
  char b[48];
  std::snprintf(b, sizeof b, "%.3f..%.3f", ms(*std::min_element(v.begin(), v.end())),
                ms(*std::max_element(v.begin(), v.end())));
  return b;
}

bool report(const char* load, const loadResult& r) {
  bool all = true;
  for (std::size_t i = 0; i < std::size(kLinks); ++i) {
    const linkTally& t = r.links[i];
    const bool ok = t.missing == 0 && !t.ours.empty() && t.worst <= kTolerance;
    all = all && ok;
    std::printf("%-6s %5.0f  %5zu  %8.3f  %8.3f  %15s  %15s  %9.3f  %s%s\n", load, ms(kLinks[i]), t.ours.size(),
                ms(quantile(t.ours, 0.5)), ms(quantile(t.truth, 0.5)), range(t.ours).c_str(), range(t.truth).c_str(),
                ms(t.worst), ok ? "PASS" : "FAIL",
                t.missing ? (" (" + std::to_string(t.missing) + " not measured)").c_str() : "");
  }
  return all;
}

int usage() {
  std::fprintf(stderr, "usage: edge_bench [--runs N] [--load quiet|busy|both]\n");
  return 2;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  int runs = kDefaultRuns;
  std::vector<std::string> loads = {"quiet", "busy"};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--runs" && std::atoi(v.c_str()) > 0) runs = std::atoi(v.c_str());
    else if (a == "--load" && (v == "quiet" || v == "busy")) loads = {v};
    else if (a == "--load" && v == "both") continue;
    else return usage();
  }
  if (auto st = testing::enterOwnNetns(); !st) {
    std::fprintf(stderr, "network namespace: %s (run as root)\n", st.error().text.c_str());
    return 1;
  }
  setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);

  std::vector<edgeLinkSpec> specs;
  for (Nanos l : kLinks) specs.push_back({l, kPerLink});
  auto links = EdgeLinks::start(specs, std::stoi(std::string(edgePort)));
  if (!links) {
    std::fprintf(stderr, "links: %s\n", links.error().text.c_str());
    return 1;
  }
  std::vector<std::unique_ptr<testing::DnsServer>> servers;
  for (int r = 0; r < kResolvers; ++r) {
    testing::serverOpts so{.ip = kResolverNet + std::to_string(r + 1), .tls = true, .port = 53, .tlsPort = 853};
    servers.push_back(std::make_unique<testing::DnsServer>(
        so, [&l = **links, r](const testing::received& q) { return answerFor(l, r, q); }));
  }
  auto with = parseList(listJson(true)), without = parseList(listJson(false));
  if (!with || !without) return 1;
  runOpts o;
  o.protos = {Proto::udp, Proto::tcp, Proto::dot};

  std::printf("edge benchmark: %d resolvers (%s1-%d) over udp, tcp and dot, %lld rounds, timeout %lld ms; "
              "%d edge names and a baseline; %d edge addresses behind each of the 5, 20 and 40 ms links "
              "(vde_switch + wirefilter, real-time); %d runs with and without the check per load\n",
              kResolvers, kResolverNet, kResolvers, static_cast<long long>(o.rounds),
              static_cast<long long>(o.timeout / kMillisecond), kEdgeNames, kPerLink, runs);
  std::printf("truth: the smallest SYN to SYN-ACK round trip of the engine's own connects to an address, "
              "stamped by the kernel on the client's tap; PASS: every address within %.1f ms of it\n\n",
              ms(kTolerance));
  // One unprinted run first: cold caches and lazily made state on both sides.
  (void)benchLoad(**links, **with, **without, o, 1);

  // The link's own spread shows in the truth's range: wirefilter keeps time in whole milliseconds.
  // n: one figure per address and run.
  std::printf("load    link      n   ours ms  truth ms       ours range      truth range  max |diff|  verdict\n");
  bool all = true;
  std::vector<std::pair<std::string, loadResult>> results;
  for (const auto& load : loads) {
    Busy busy(load == "busy");
    results.emplace_back(load, benchLoad(**links, **with, **without, o, runs));
    all = report(load.c_str(), results.back().second) && all;
  }
  std::printf("\nload    without s  with s  added s  verdict (added at most %.0f s)\n", ms(kAddedCap) / 1000);
  for (const auto& [load, r] : results) {
    const Nanos w = quantile(r.with, 0.5), wo = quantile(r.without, 0.5);
    const bool ok = w - wo <= kAddedCap;
    all = all && ok;
    std::printf("%-6s  %9.2f  %6.2f  %7.2f  %s\n", load.c_str(), ms(wo) / 1000, ms(w) / 1000, ms(w - wo) / 1000,
                ok ? "PASS" : "FAIL");
  }
  std::printf("\n%s\n", all ? "all PASS" : "some FAIL");
  return all ? 0 : 1;
}
