#include "history/blobs.h"

#include "history/pack.h"

namespace tovarix {

namespace {

void packHop(packer& p, const edgeHop& h) {
  p.text(h.name);
  p.text(h.address);
  p.signedNumber(h.rtt);
  p.number(static_cast<std::uint64_t>(h.state));
  p.text(h.err);
}

bool isBlank(const edgeHop& h) {
  const edgeHop none;
  return h.name.empty() && h.address.empty() && h.rtt == none.rtt && h.state == none.state && h.err.empty();
}

bool unpackHop(unpacker& u, edgeHop& h) {
  std::uint64_t state = 0;
  if (!u.text(h.name) || !u.text(h.address) || !u.signedNumber(h.rtt) || !u.number(state) || !u.text(h.err))
    return false;
  if (state > static_cast<std::uint64_t>(edgeState::error)) return false;
  h.state = static_cast<edgeState>(state);
  return true;
}

// The flags figures packs, as schema.h lists them.
constexpr std::uint64_t kKernelFlag = 1, kNxFlag = 2, kAltSvcFlag = 4;

}  // namespace

std::string packTexts(const std::vector<std::string>& v) {
  packer p;
  p.texts(v);
  return p.bytes();
}

std::string packDeltas(const std::vector<Nanos>& v) {
  packer p;
  p.deltas(v);
  return p.bytes();
}

std::string packEndpoint(const std::optional<endpoint>& e) {
  if (!e) return {};
  packer p;
  p.text(e->Host);
  p.text(e->URL);
  p.texts(e->IPs);
  p.texts(e->IPs6);
  p.number(e->H3 ? 1 : 0);
  return p.bytes();
}

std::string packEdge(const measurements& m) {
  if (m.edgeHops.empty() && isBlank(m.edgeBase)) return {};
  packer p;
  p.number(m.edgeHops.size());
  for (const auto& h : m.edgeHops) packHop(p, h);
  packHop(p, m.edgeBase);
  return p.bytes();
}

bool unpackEdge(std::string_view b, measurements& m) {
  if (b.empty()) return true;
  unpacker u(b);
  std::uint64_t n = 0;
  if (!u.number(n) || n > b.size()) return false;
  m.edgeHops.resize(static_cast<std::size_t>(n));
  for (auto& h : m.edgeHops)
    if (!unpackHop(u, h)) return false;
  return unpackHop(u, m.edgeBase) && u.done();
}

bool unpackEndpoint(std::string_view b, std::optional<endpoint>& out) {
  if (b.empty()) return true;
  unpacker u(b);
  endpoint e;
  std::uint64_t h3 = 0;
  if (!u.text(e.Host) || !u.text(e.URL) || !u.texts(e.IPs) || !u.texts(e.IPs6) || !u.number(h3) || !u.done())
    return false;
  e.H3 = h3 != 0;
  out = std::move(e);
  return true;
}

bool unpackTexts(std::string_view b, std::vector<std::string>& v) {
  unpacker u(b);
  return u.texts(v) && u.done();
}

bool unpackDeltas(std::string_view b, std::vector<Nanos>& v) {
  v.clear();
  if (b.empty()) return true;
  unpacker u(b);
  return u.deltas(v) && u.done();
}

std::string packFigures(const packedFigures& f) {
  packer p;
  for (Nanos v : {f.p90, f.uncached, f.hs.total, f.hs.tcp, f.hs.tls, f.hs.quic, f.hs.retry, f.netRtt, f.edge})
    p.signedNumber(v);
  p.number((f.hs.kernel ? kKernelFlag : 0) | (f.nxRewrite ? kNxFlag : 0) | (f.altSvcH3 ? kAltSvcFlag : 0));
  p.signedNumber(f.dnssec);
  p.signedNumber(f.ecs);
  for (std::int64_t id : f.texts) p.number(static_cast<std::uint64_t>(id));
  return p.bytes();
}

bool unpackFigures(std::string_view b, packedFigures& f) {
  unpacker u(b);
  for (Nanos* v : {&f.p90, &f.uncached, &f.hs.total, &f.hs.tcp, &f.hs.tls, &f.hs.quic, &f.hs.retry, &f.netRtt, &f.edge})
    if (!u.signedNumber(*v)) return false;
  std::uint64_t flags = 0;
  if (!u.number(flags) || !u.signedNumber(f.dnssec) || !u.signedNumber(f.ecs)) return false;
  f.hs.kernel = flags & kKernelFlag;
  f.nxRewrite = flags & kNxFlag;
  f.altSvcH3 = flags & kAltSvcFlag;
  for (std::int64_t& id : f.texts) {
    std::uint64_t v = 0;
    if (!u.number(v)) return false;
    id = static_cast<std::int64_t>(v);
  }
  return u.done();
}

}  // namespace tovarix
