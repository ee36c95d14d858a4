#pragma once
// One resolver at one address over one protocol, with everything measured about it.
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

namespace tovarix {

/// Every protocol id in its fixed order (DoH3 beside DoH), and their display names.
inline const std::vector<std::string> knownProtos = {"udp", "tcp", "dot", "doh", "doh3", "doq"};
/// The protocols a run measures unless told otherwise: all but doh3, which
/// only resolvers marked h3 offer and which is asked for by name.
inline const std::vector<std::string> allProtos = {"udp", "tcp", "dot", "doh", "doq"};
/// Display name of a protocol id ("UDP", "DoT", ...); the id itself when unknown.
inline std::string_view protoName(std::string_view proto) {
  if (proto == "udp") return "UDP";
  if (proto == "tcp") return "TCP";
  if (proto == "dot") return "DoT";
  if (proto == "doh") return "DoH";
  if (proto == "doh3") return "DoH3";
  if (proto == "doq") return "DoQ";
  return proto;
}
/// Group ids a list resolver may have, in order.
inline const std::vector<std::string> knownGroups = {"global", "cn", "region"};
inline constexpr std::string_view kSystemGroup = "system";

struct target {
  const resolver* r = nullptr;   // shared with the list, not owned
  std::string proto;
  std::string ip;
  std::string host;
  std::string url;
  std::unique_ptr<client> c;
  Handshake hsParts;  // the connection's set-up, in all and by step on the wire
  Nanos netRtt = -1;  // the network's round trip to ip (TCP connect, QUIC's smallest RTT); -1 unknown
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

  /// The port text for this target's protocol.
  std::string port() const;
  /// True for udp and tcp.
  bool plain() const { return proto == "udp" || proto == "tcp"; }
  /// False for udp, which sends its first query without any set-up: its
  /// handshake is no measurement, not a zero.
  bool handshakes() const { return proto != "udp"; }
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

inline std::string target::port() const {
  if (proto == "doh" || proto == "doh3") {
    std::string_view host, p;
    if (detail::splitHostPort(detail::urlAuthority(url), host, p) && !host.empty()) return std::string(p);
    return "443";
  }
  if (proto == "dot" || proto == "doq") return "853";
  return "53";
}

/// A new client for t's protocol and address, with no connection yet.
inline std::unique_ptr<client> newClient(const target& t) {
  return newClient(t.proto, joinAddr(t.ip, t.port()), t.host, t.url);
}

/// Asks name/type through t's client (which must be set); writes nothing into t.
inline answer ask(const target& t, const Context& ctx, std::string_view name, std::uint16_t type, Nanos timeout) {
  return ask(t.c.get(), t.proto, ctx, question{name, type}, timeout);
}

}  // namespace tovarix
