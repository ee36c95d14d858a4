/*
 * Timestamps socket traffic and reports each time to an optional hook.
 */
#include "transport/stamped_socket.h"

namespace tovarix {

Status stampedSocket::send(const Context& ctx, const std::uint8_t* data, std::size_t n) {
  // Taken before sending, so it includes any blocking.
  lastSent_ = monoNow();
  if (onSend) onSend(lastSent_);
  return sendAll(ctx, fd_.get(), data, n);
}

Result<std::size_t> stampedSocket::recv(const Context& ctx, std::uint8_t* buf, std::size_t n) {
  Arrival a;
  auto r = recvStamped(ctx, fd_.get(), buf, n, a);
  // Errors and end of stream keep the previous arrival.
  if (r && *r > 0) {
    last_ = a;
    if (onArrival) onArrival(a.when());
  }
  return r;
}

}  // namespace tovarix
