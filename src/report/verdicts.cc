#include "report/verdicts.h"

#include <algorithm>
#include <optional>
#include <set>

#include "bench/stats.h"
#include "report/rank.h"
#include "ui/catalog.h"

namespace tovarix {

// The rules. No verdict ever rests on one target or one resolver.
//
// Blocked / refused: every target of a protocol (TCP, DoT, DoH, DoH3, DoQ)
// failed at connect the same way, timed out (blocked) or refused (refused);
// there are at least kMinTargets of them; and at least kMinControls of their
// resolvers answered over plain UDP (or, failing that, TCP), which shows the
// resolvers are reachable and only that port is not (for DoH3, UDP 443). A
// plain answer on an intercepted network came from the interceptor, so it is
// no control there.
//
// Filtered: TLS (DoT or DoH) to at least kMinNames distinct names was reset
// right after the ClientHello, while TLS to some other name got past the
// handshake (up, or failed later, at HTTP or the query), so TLS itself works.
//
// What works: after any verdict, the protocol no verdict names whose fastest
// rankable target has the lowest cached median.

namespace {

constexpr int kMinTargets = 3;
constexpr int kMinControls = 2;
constexpr int kMinNames = 2;

// Protocols a network can block by port, in report order.
constexpr Proto kPortProtos[] = {Proto::tcp, Proto::dot, Proto::doh, Proto::doh3, Proto::doq};

std::vector<const target*> ofProto(const result& res, Proto proto) {
  std::vector<const target*> out;
  for (const auto& t : res.targets)
    if (t && t->r && t->proto == proto) out.push_back(t.get());
  return out;
}

// How many distinct resolvers of ts have an up target over control.
int controls(const result& res, const std::vector<const target*>& ts, Proto control) {
  if (res.intercept) return 0;
  std::set<const resolver*> answered;
  for (const target* t : ts)
    for (const auto& o : res.targets)
      if (o && o->r == t->r && o->proto == control && o->up) answered.insert(t->r);
  return static_cast<int>(answered.size());
}

// The verdict on one protocol, when all its targets failed at connect alike.
std::optional<verdict> portVerdict(const result& res, Proto proto) {
  const auto ts = ofProto(res, proto);
  if (static_cast<int>(ts.size()) < kMinTargets) return std::nullopt;
  const FailKind kind = ts.front()->errKind;
  if (kind != FailKind::timedOut && kind != FailKind::refused) return std::nullopt;
  for (const target* t : ts)
    if (t->up || t->errStep != FailStep::connect || t->errKind != kind) return std::nullopt;
  for (Proto control : {Proto::udp, Proto::tcp}) {
    const int n = controls(res, ts, control);
    if (n < kMinControls) continue;
    verdict v;
    v.kind = kind == FailKind::timedOut ? verdictKind::blocked : verdictKind::refused;
    v.proto = proto;
    v.failed = static_cast<int>(ts.size());
    v.answered = n;
    v.control = control;
    return v;
  }
  return std::nullopt;
}

std::string tlsName(const target& t) {
  if (!t.host.empty() || t.proto != Proto::doh) return t.host;
  return urlHost(t.url);
}

bool isTls(const target& t) { return t.proto == Proto::dot || t.proto == Proto::doh; }

bool pastHandshake(const target& t) {
  return t.up || t.errStep == FailStep::http || t.errStep == FailStep::query;
}

std::optional<verdict> filteredVerdict(const result& res) {
  std::vector<std::string> names;  // distinct, in target order
  for (const auto& t : res.targets) {
    if (!t || !isTls(*t) || t->errStep != FailStep::tls || t->errKind != FailKind::reset) continue;
    const std::string name = tlsName(*t);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (static_cast<int>(names.size()) < kMinNames) return std::nullopt;
  const bool tlsWorks = std::any_of(res.targets.begin(), res.targets.end(), [&](const auto& t) {
    return t && isTls(*t) && pastHandshake(*t) &&
           std::find(names.begin(), names.end(), tlsName(*t)) == names.end();
  });
  if (!tlsWorks) return std::nullopt;
  verdict v;
  v.kind = verdictKind::filtered;
  v.host = names.front();
  v.otherHosts = static_cast<int>(names.size()) - 1;
  return v;
}

std::string_view transportOf(Proto proto) { return protoInfoOf(proto).overUdp ? "UDP" : "TCP"; }

}  // namespace

std::vector<verdict> verdictsOf(const result& res) {
  std::vector<verdict> out;
  for (Proto proto : kPortProtos)
    if (auto v = portVerdict(res, proto)) out.push_back(std::move(*v));
  if (auto v = filteredVerdict(res)) out.push_back(std::move(*v));
  return out;
}

const target* stillWorks(const result& res, const std::vector<verdict>& vs) {
  if (vs.empty()) return nullptr;
  const target* best = nullptr;
  for (const auto& t : res.targets) {
    if (!t || !t->r || !rankable(res, *t)) continue;
    const bool named = std::any_of(vs.begin(), vs.end(), [&](const verdict& v) { return v.proto == t->proto; });
    if (!named && (!best || median(*t) < median(*best))) best = t.get();
  }
  return best;
}

std::string wireName(const result& res, Proto proto) {
  std::set<std::string> ports;
  for (const target* t : ofProto(res, proto)) ports.insert(t->port());
  const std::string name = encrypted(proto) ? std::string(protoName(proto)) : "DNS";
  if (ports.size() != 1) return name;
  return name + " (" + std::string(transportOf(proto)) + " " + *ports.begin() + ")";
}

std::string verdictText(const result& res, const verdict& v) {
  switch (v.kind) {
    case verdictKind::blocked:
      return T("vd_blocked", wireName(res, v.proto), v.failed, v.answered, protoName(v.control));
    case verdictKind::refused:
      return T("vd_refused", wireName(res, v.proto), v.failed, v.answered, protoName(v.control));
    case verdictKind::filtered:
      return T("vd_filtered", v.host, v.otherHosts);
  }
  return "";
}

std::string verdictId(const verdict& v) {
  switch (v.kind) {
    case verdictKind::blocked: return "blocked/" + std::string(protoId(v.proto));
    case verdictKind::refused: return "refused/" + std::string(protoId(v.proto));
    case verdictKind::filtered: return "filtered";
  }
  return "";
}

}  // namespace tovarix
