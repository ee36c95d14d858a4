#include "history/record.h"

#include <algorithm>
#include <map>

#include "platform/local_time.h"

namespace tovarix {

namespace {

// The resolver's endpoint a protocol goes through; DoH3 uses DoH's URL.
template <typename R>
auto endpointOf(R& r, Proto p) -> decltype(&r.DoT) {
  switch (p) {
    case Proto::dot: return &r.DoT;
    case Proto::doh:
    case Proto::doh3: return &r.DoH;
    case Proto::doq: return &r.DoQ;
    case Proto::udp:
    case Proto::tcp: return nullptr;
  }
  return nullptr;
}

targetRecord recordOf(const target& t) {
  targetRecord out;
  if (t.r) {
    out.resolverId = t.r->ID;
    out.name = t.r->Name;
    out.group = t.r->Group;
    out.cc = t.r->CC;
    out.site = t.r->Site;
    out.udp = t.r->UDP;
    out.udp6 = t.r->UDP6;
    if (const auto* ep = endpointOf(*t.r, t.proto)) out.ep = *ep;
  }
  out.proto = t.proto;
  out.ip = t.ip;
  out.host = t.host;
  out.url = t.url;
  out.ownPort = t.ownPort;
  out.m = static_cast<const measurements&>(t);
  return out;
}

std::unique_ptr<resolver> resolverOf(const targetRecord& t) {
  auto r = std::make_unique<resolver>();
  r->ID = t.resolverId;
  r->Name = t.name;
  r->Group = t.group;
  r->CC = t.cc;
  r->Site = t.site;
  r->UDP = t.udp;
  r->UDP6 = t.udp6;
  return r;
}

}  // namespace

runRecord recordOf(const result& res, const recordFacts& facts) {
  runRecord rec;
  rec.at = facts.at != 0 ? facts.at : wallSeconds();
  const localClock local = localClockAt(rec.at);
  rec.hour = local.hour;
  rec.weekday = local.weekday;
  rec.version = facts.version;
  rec.options = facts.options;
  rec.fam = res.fam;
  rec.network = networkOf(res.from.get(), facts.ownServers);
  rec.busySaid = facts.busySaid;
  rec.verdicts = facts.verdicts;
  rec.intercept = res.intercept;
  rec.inject = res.inject;
  rec.names = res.names;
  if (res.from) rec.from = *res.from;
  rec.busy = res.busy;
  std::sort(rec.busy.waits.begin(), rec.busy.waits.end());
  // Only the machine's own resolvers answering (a router from its cache)
  // while every other failed: the route beyond this network is gone.
  bool anyUp = false, othersAsked = false, othersUp = false;
  for (const auto& t : res.targets) {
    if (!t) continue;
    rec.targets.push_back(recordOf(*t));
    anyUp = anyUp || t->up;
    if (t->r && t->r->Group == kSystemGroup) continue;
    othersAsked = true;
    othersUp = othersUp || t->up;
  }
  rec.failed = facts.failed || !anyUp || (othersAsked && !othersUp);
  return rec;
}

rebuiltRun resultOf(const runRecord& rec) {
  rebuiltRun out;
  result& res = out.res;
  res.intercept = rec.intercept;
  res.inject = rec.inject;
  res.fam = rec.fam;
  res.names = rec.names;
  if (rec.from) res.from = std::make_shared<const Origin>(*rec.from);
  res.busy = rec.busy;
  std::map<std::string, resolver*> byId;
  for (const auto& tr : rec.targets) {
    resolver*& r = byId[tr.resolverId];
    if (!r) {
      out.resolvers.push_back(resolverOf(tr));
      r = out.resolvers.back().get();
    }
    if (auto* ep = endpointOf(*r, tr.proto); ep && tr.ep) *ep = tr.ep;
    auto t = std::make_unique<target>();
    t->r = r;
    t->proto = tr.proto;
    t->ip = tr.ip;
    t->host = tr.host;
    t->url = tr.url;
    t->ownPort = tr.ownPort;
    static_cast<measurements&>(*t) = tr.m;
    res.targets.push_back(std::move(t));
  }
  return out;
}

}  // namespace tovarix
