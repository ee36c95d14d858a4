#pragma once
// One resolver at one address over one protocol: where queries go, what
// measures it and what was measured.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "roster/list.h"
#include "transport/ask.h"
#include "transport/client.h"
#include "transport/new_client.h"
#include "transport/proto.h"

namespace tovarix {

/// Group ids a list resolver may have, in order.
inline const std::vector<std::string> knownGroups = {"global", "cn", "region"};
inline constexpr std::string_view kSystemGroup = "system";

/// Where a target's queries go: one resolver at one address over one protocol.
struct destination {
  const resolver* r = nullptr;  // shared with the list, not owned
  Proto proto = Proto::udp;
  std::string ip;
  std::string host;
  std::string url;
  std::string ownPort;  // the port the list gave with the address; empty: the protocol's

  /// The port text for this protocol: the URL's for DoH, else the address's
  /// own or the default.
  std::string port() const;
  /// True for udp and tcp.
  bool plain() const { return !encrypted(proto); }
  /// False for udp, which sends its first query without any set-up: its
  /// handshake is no measurement, not a zero.
  bool handshakes() const { return proto != Proto::udp; }
};

/// What an edge name's first answer address came to.
enum class edgeState : std::uint8_t {
  measured,   // the address was connected to; rtt holds the smallest SYN round trip
  blocked,    // answered with 0.0.0.0 or ::
  notPublic,  // an address that is never connected to (loopback, private, link-local, ...)
  noAnswer,   // the query failed or its answer held no address
  error,      // every connect to the address failed without a round trip
};

/// "measured", "blocked", "not_public", "no_answer", "error".
constexpr std::string_view edgeStateId(edgeState s) {
  switch (s) {
    case edgeState::measured: return "measured";
    case edgeState::blocked: return "blocked";
    case edgeState::notPublic: return "not_public";
    case edgeState::noAnswer: return "no_answer";
    case edgeState::error: return "error";
  }
  return "";
}

/// One edge name as one target saw it: the first address its answer gave
/// and the network's round trip to that address.
struct edgeHop {
  std::string name;
  std::string address;  // the answer's first address; empty for noAnswer
  Nanos rtt = -1;       // smallest kernel SYN round trip; -1 unless measured
  edgeState state = edgeState::noAnswer;
  std::string err;      // the connect's error text for error; empty otherwise
};

/// What was measured at a destination; -1 is "not measured" for every figure.
struct measurements {
  Handshake hsParts;  // the connection's set-up, in all and by step on the wire
  Nanos netRtt = -1;  // the network's round trip to ip (TCP connect, QUIC's smallest RTT)
  bool up = false;
  std::string err;
  FailStep errStep = FailStep::none;  // where the failure in err happened
  FailKind errKind = FailKind::none;  // and what it was
  std::string errDetail;              // the library's word for it, if any
  std::vector<Nanos> cached;
  std::vector<Nanos> uncached;
  std::int64_t sent = 0;
  std::int64_t lost = 0;
  bool nxRewrite = false;
  std::int8_t dnssec = -1;
  std::int8_t ecs = -1;
  std::string egress;
  bool altSvcH3 = false;  // doh: a reply advertised HTTP/3 (Alt-Svc naming h3)
  std::vector<edgeHop> edgeHops;  // one per edge name of the list, in list order; empty when not checked
  edgeHop edgeBase;               // the list's edge baseline name; name empty when the list has none
  Nanos edge = -1;                // median rtt over the measured edgeHops; -1 when none was measured
};

/// A destination, the client that measures it and what it measured.
struct target : destination, measurements {
  std::unique_ptr<client> c;
};

namespace detail {
// The URL's authority: without "https://" and without the path.
inline std::string_view urlAuthority(std::string_view url) {
  if (url.substr(0, 8) == "https://") url.remove_prefix(8);
  return url.substr(0, url.find('/'));
}
// Splits host:port or [v6]:port; false when the authority has no port.
inline bool splitHostPort(std::string_view a, std::string_view& host, std::string_view& port) {
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos || close + 1 >= a.size() || a[close + 1] != ':') return false;
    host = a.substr(1, close - 1);
    port = a.substr(close + 2);
    return true;
  }
  auto colon = a.find(':');
  if (colon == std::string_view::npos || a.find(':', colon + 1) != std::string_view::npos) return false;
  host = a.substr(0, colon);
  port = a.substr(colon + 1);
  return true;
}
}  // namespace detail

/// The host part of a DoH URL (without brackets or port).
inline std::string urlHost(std::string_view url) {
  auto a = detail::urlAuthority(url);
  std::string_view host, port;
  if (detail::splitHostPort(a, host, port)) return std::string(host);
  return std::string(a);
}

inline std::string destination::port() const {
  if (overHttps(proto)) {
    std::string_view host, p;
    if (detail::splitHostPort(detail::urlAuthority(url), host, p) && !host.empty()) return std::string(p);
    return "443";
  }
  if (!ownPort.empty()) return ownPort;
  return std::string(protoInfoOf(proto).port);
}

/// A new client for d's protocol and address, with no connection yet.
inline std::unique_ptr<client> newClient(const destination& d) {
  return newClient(d.proto, joinAddr(d.ip, d.port()), d.host, d.url);
}

/// Asks name/type through t's client (which must be set); writes nothing into t.
inline answer ask(const target& t, const Context& ctx, std::string_view name, std::uint16_t type, Nanos timeout) {
  return ask(t.c.get(), t.proto, ctx, question{name, type}, timeout);
}

}  // namespace tovarix
