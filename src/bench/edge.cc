#include "bench/edge.h"

#include <algorithm>
#include <map>
#include <optional>

#include "bench/each.h"
#include "bench/edge_addr.h"
#include "bench/stats.h"
#include "core/build_settings.h"
#include "platform/ip.h"
#include "transport/dial_wire.h"
#include "transport/errors.h"
#include "transport/message.h"
#include "transport/new_client.h"

namespace tovarix {
namespace {

// The first address of the family asked for, as a client would use it; a
// record of the other family in the answer is no answer to the question.
std::optional<IPAddr> firstAddress(const answer& a, bool v6) {
  for (const auto& text : a.addrs) {
    auto ip = parseIP(text);
    if (ip && ip->v6 == v6) return ip;
  }
  return std::nullopt;
}

// timedOut tells the caller that the resolver let the question time out.
edgeHop askOne(const Context& ctx, const target& t, const std::string& name, bool v6, Nanos timeout, queryLog* log,
               bool& timedOut) {
  edgeHop h{.name = name};
  const answer a = askLogged({log, queryPhase::check}, t, ctx, {name, v6 ? kTypeAAAA : kTypeA}, timeout);
  timedOut = a.err && isTimeout(*a.err);
  if (!a.ok() || a.rcode != kRcodeNoError) return h;
  const auto ip = firstAddress(a, v6);
  if (!ip) return h;
  h.address = ipText(*ip);
  switch (edgeAddrUseOf(*ip, edgeAllowed())) {
    case edgeAddrUse::blocked: h.state = edgeState::blocked; break;
    case edgeAddrUse::notPublic: h.state = edgeState::notPublic; break;
    case edgeAddrUse::connect: h.state = edgeState::error; break;  // until measureEdges connects
  }
  return h;
}

bool toConnect(const edgeHop& h) {
  if (h.address.empty()) return false;
  auto ip = parseIP(h.address);
  return ip && edgeAddrUseOf(*ip, edgeAllowed()) == edgeAddrUse::connect;
}

// One distinct address and what its connects came to.
struct edgeProbe {
  std::string address;
  const target* first = nullptr;  // the first target given it, and its name there: where the log files it
  std::string name;
  Nanos rtt = -1;
  std::string err;
};

// Up to kEdgeConnects connects, the smallest SYN round trip kept. A timeout
// ends the address: a dead one costs one timeout, not three.
void probe(const Context& ctx, edgeProbe& p, Nanos timeout, queryLog* log) {
  const std::string addr = joinAddr(p.address, edgePort);
  for (int i = 0; i < kEdgeConnects; ++i) {
    const Nanos began = monoNow();
    auto c = dialTimedTCP(ctx.withTimeout(timeout), addr);
    if (log) log->addEdge(*p.first, p.name, began, c ? c->took : 0, c ? nullptr : &c.error());
    if (c) {
      p.rtt = p.rtt < 0 ? c->took : std::min(p.rtt, c->took);
      continue;  // closed here, at once
    }
    const Error& e = c.error();
    p.err = e.text;
    if (isTimeout(e) || e.fail == FailKind::timedOut || e.kind == ErrKind::canceled) return;
  }
}

// Every hop, the baseline last.
template <typename Fn>
void forEachHop(target& t, Fn fn) {
  for (auto& h : t.edgeHops) fn(h);
  if (!t.edgeBase.name.empty()) fn(t.edgeBase);
}

}  // namespace

void askEdges(const Context& ctx, const list& l, target& t, bool v6, Nanos timeout, queryLog* log) {
  // After a question that timed out the rest go unasked: a resolver that has
  // stopped answering costs one timeout here, not one per name.
  bool stopped = false;
  const auto ask = [&](const std::string& name) {
    if (stopped || ctx.cancelled()) return edgeHop{.name = name};
    return askOne(ctx, t, name, v6, timeout, log, stopped);
  };
  t.edgeHops.clear();
  for (const auto& name : l.Checks.Edge) t.edgeHops.push_back(ask(name));
  if (!l.Checks.EdgeBaseline.empty()) t.edgeBase = ask(l.Checks.EdgeBaseline);
}

void measureEdges(const Context& ctx, const std::vector<target*>& targets, Nanos timeout, queryLog* log) {
  std::vector<edgeProbe> probes;
  std::map<std::string, std::size_t> byAddress;
  for (target* t : targets)
    forEachHop(*t, [&](const edgeHop& h) {
      if (!toConnect(h) || byAddress.count(h.address)) return;
      byAddress.emplace(h.address, probes.size());
      probes.push_back({.address = h.address, .first = t, .name = h.name});
    });
  eachIndex(probes.size(), kEdgeParallel, [&](std::size_t i) { probe(ctx, probes[i], timeout, log); });

  for (target* t : targets) {
    std::vector<Nanos> measured;
    forEachHop(*t, [&](edgeHop& h) {
      if (!toConnect(h)) return;
      const edgeProbe& p = probes[byAddress.at(h.address)];
      h.rtt = p.rtt;
      h.state = p.rtt >= 0 ? edgeState::measured : edgeState::error;
      h.err = p.rtt >= 0 ? std::string() : p.err;
      if (p.rtt >= 0 && &h != &t->edgeBase) measured.push_back(p.rtt);
    });
    t->edge = quantile(measured, 0.5);
  }
}

}  // namespace tovarix
