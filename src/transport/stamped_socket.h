#pragma once
// The socket under a TCP or TLS connection: every write notes when it
// began, every read when its bytes arrived.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace tovarix {

/// Owns a connected socket; sends and receives through the platform's
/// stamped calls, keeping the times of the last of each.
class stampedSocket {
 public:
  explicit stampedSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  /// The socket, for waits; still owned here.
  int fd() const { return fd_.get(); }

  /// Sends all of data, noting the moment just before.
  Status send(const Context& ctx, const std::uint8_t* data, std::size_t n);
  /// Reads what is there (0 at the end of the stream), noting its arrival.
  Result<std::size_t> recv(const Context& ctx, std::uint8_t* buf, std::size_t n);

  /// The moment just before the last send; -1 before any.
  Nanos lastSent() const { return lastSent_; }
  /// The arrival of the last read that returned bytes.
  const Arrival& last() const { return last_; }
  std::function<void(Nanos)> onSend, onArrival;  // the handshake's flight clock, while it runs

 private:
  UniqueFd fd_;
  Nanos lastSent_ = -1;
  Arrival last_{.at = -1, .readAt = -1};
};

}  // namespace tovarix
