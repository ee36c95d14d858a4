#include "transport/dial_wire.h"

#include <optional>

#include "platform/net.h"
#include "transport/errors.h"
#include "transport/tcp_wire.h"
#include "transport/tls_wire.h"

namespace tovarix {
namespace {

// The dialer failed at its connect (step connect), or was cancelled while it
// waited there, rather than before it on the address or the socket.
bool connectFailed(const Error& e) { return e.step == FailStep::connect || e.kind == ErrKind::canceled; }

}  // namespace

Error tlsDialError(const std::string& addr, const Error& e) { return wrapError("dial tls " + addr, e); }

Nanos tcpConnectTime(int fd, Nanos fallback, bool& kernel) {
  Nanos k = tcpHandshakeRtt(fd);
  kernel = k >= 0;
  return kernel ? k : fallback;
}

Result<tcpDialed> dialTimedTCP(const Context& ctx, const std::string& addr) {
  const Nanos start = monoNow();
  auto fd = sharedDialer().dialTCP(ctx, addr);
  if (!fd) return fd.error();
  tcpDialed out{.fd = std::move(*fd)};
  out.took = tcpConnectTime(out.fd.get(), monoNow() - start, out.kernel);
  return out;
}

Result<wireDialed> dialWire(const Context& ctx, const std::string& addr, const tlsPeer* tls) {
  std::optional<SslPtr> ssl;
  if (tls) {
    auto made = newTls(*tls);
    if (!made) return tlsDialError(addr, made.error());
    ssl = std::move(*made);
  }
  auto tcp = dialTimedTCP(ctx, addr);
  if (!tcp) return tls && !connectFailed(tcp.error()) ? tlsDialError(addr, tcp.error()) : tcp.error();
  wireDialed out;
  const bool kernel = tcp->kernel;
  out.hs.tcp = tcp->took;
  out.hs.kernel = kernel;
  out.hs.total = out.hs.tcp;
  if (!ssl) {
    out.conn = newTcpWire(std::move(tcp->fd));
    return out;
  }
  auto conn = std::make_unique<tlsWire>(std::move(tcp->fd), std::move(*ssl), tls->host);
  if (!conn->ok())
    return tlsDialError(addr, withFail(Err("tls: cannot create connection"), FailStep::tls, FailKind::tlsOther));
  // On failure conn goes out of scope here, closing the TCP connection.
  auto took = conn->handshake(ctx);
  if (!took) return tlsDialError(addr, took.error());
  out.hs.tls = *took;
  out.hs.total += *took;
  // The flights ended on kernel stamps when the last arrival had one.
  out.hs.kernel = kernel && conn->lastWait() >= 0;
  out.conn = std::move(conn);
  return out;
}

}  // namespace tovarix
