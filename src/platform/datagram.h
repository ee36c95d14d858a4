#pragma once
// UDP sockets for the QUIC client (connected) and loopback test servers
// (bound). Non-blocking; waits go through waitReadable so that every one of
// them also watches the context's cancel signal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/ip.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace tovarix {

/// A socket address in the OS's own layout (room for any family), so that
/// libraries taking a sockaddr pointer can be handed `data()` directly.
struct SockAddr {
  alignas(8) std::array<std::uint8_t, 128> bytes{};
  std::uint32_t len = 0;
  const void* data() const { return bytes.data(); }
  void* data() { return bytes.data(); }
  bool operator==(const SockAddr& o) const { return len == o.len && bytes == o.bytes; }
};

/// Parses "ip:port" or "[ipv6]:port" (numeric only, never resolves).
Result<SockAddr> parseSockAddr(const std::string& addr);
/// The OS socket address of ip and port.
SockAddr sockAddrOf(const IPAddr& ip, std::uint16_t port);

/// How a wait ended.
enum class WaitEnd { readable, elapsed, canceled };

class Datagram {
 public:
  /// A UDP socket connected to addr; sends nothing. Errors keep the OS text.
  static Result<Datagram> connectTo(const std::string& addr);
  /// A UDP socket bound to addr, for servers.
  static Result<Datagram> bindTo(const std::string& addr);

  /// Sends one datagram to the connected peer.
  Status send(const std::uint8_t* data, std::size_t len);
  /// Sends one datagram to `to` (bound sockets).
  Status sendTo(const std::uint8_t* data, std::size_t len, const SockAddr& to);
  /// Reads one waiting datagram into buf; 0 when none is waiting. `from`
  /// receives the sender and `when` its arrival (see Arrival) when given. A
  /// connected socket reports ICMP errors (for example "Connection refused")
  /// here.
  Result<std::size_t> recv(std::uint8_t* buf, std::size_t cap, SockAddr* from = nullptr, Arrival* when = nullptr);
  /// Waits until a datagram is waiting, `until` passes or wakeFd (a cancel
  /// signal, -1 for none) becomes readable.
  WaitEnd waitReadable(int wakeFd, Clock::time_point until) const;
  /// The same, woken by ctx's cancel. Its deadline is not applied here:
  /// callers fold it into `until`.
  WaitEnd waitReadable(const Context& ctx, Clock::time_point until) const {
    return waitReadable(ctx.wakeFd(), until);
  }

  const SockAddr& local() const { return local_; }
  const SockAddr& remote() const { return remote_; }

 private:
  UniqueFd fd_;
  SockAddr local_;
  SockAddr remote_;
};

}  // namespace tovarix
