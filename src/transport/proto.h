#pragma once
// The protocols a resolver is asked over, and the one table that says what
// each of them is. Their ids ("udp", "doh3", ...) appear only where text
// comes in or goes out: flags, list files, JSON and CSV.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarix {

/// In column order: DoH3 beside DoH.
enum class Proto : std::uint8_t { udp, tcp, dot, doh, doh3, doq };

struct protoInfo {
  Proto proto;
  std::string_view id;    // as written in lists, flags, JSON and CSV
  std::string_view name;  // as shown to people
  std::string_view port;  // the default port
  bool encrypted;
  bool overUdp;  // its packets travel in UDP datagrams (DoQ and DoH3 over QUIC)
};

inline constexpr std::array<protoInfo, 6> kProtos = {{
    {Proto::udp, "udp", "UDP", "53", false, true},
    {Proto::tcp, "tcp", "TCP", "53", false, false},
    {Proto::dot, "dot", "DoT", "853", true, false},
    {Proto::doh, "doh", "DoH", "443", true, false},
    {Proto::doh3, "doh3", "DoH3", "443", true, true},
    {Proto::doq, "doq", "DoQ", "853", true, true},
}};

constexpr const protoInfo& protoInfoOf(Proto p) { return kProtos[static_cast<std::size_t>(p)]; }
constexpr std::string_view protoId(Proto p) { return protoInfoOf(p).id; }
constexpr std::string_view protoName(Proto p) { return protoInfoOf(p).name; }
constexpr bool encrypted(Proto p) { return protoInfoOf(p).encrypted; }
/// DoH and DoH3 take their address from a URL.
constexpr bool overHttps(Proto p) { return p == Proto::doh || p == Proto::doh3; }

/// The protocol with this id; none for anything else.
constexpr std::optional<Proto> parseProto(std::string_view id) {
  for (const auto& i : kProtos)
    if (i.id == id) return i.proto;
  return std::nullopt;
}

/// Every protocol, in column order.
inline const std::vector<Proto> knownProtos = {Proto::udp, Proto::tcp, Proto::dot, Proto::doh, Proto::doh3, Proto::doq};
/// The protocols a run measures unless told otherwise: all but DoH3, which
/// only resolvers marked h3 offer and which is asked for by name.
inline const std::vector<Proto> allProtos = {Proto::udp, Proto::tcp, Proto::dot, Proto::doh, Proto::doq};

/// The ids of ps, in their order.
inline std::vector<std::string> protoIds(const std::vector<Proto>& ps) {
  std::vector<std::string> out;
  for (Proto p : ps) out.emplace_back(protoId(p));
  return out;
}

/// Orders protocols by id, the order a resolver's protocols have always been
/// gone through (it breaks ties between equally fast ones).
struct byProtoId {
  constexpr bool operator()(Proto a, Proto b) const { return protoId(a) < protoId(b); }
};

}  // namespace tovarix
