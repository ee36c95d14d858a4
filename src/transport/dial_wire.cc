#include "transport/dial_wire.h"

#include <optional>

#include "platform/net.h"
#include "transport/tcp_wire.h"
#include "transport/tls_wire.h"

namespace tovarix {

Nanos tcpConnectTime(int fd, Nanos fallback, bool& kernel) {
  Nanos k = tcpHandshakeRtt(fd);
  kernel = k >= 0;
  return kernel ? k : fallback;
}

Result<wireDialed> dialWire(const Context& ctx, const std::string& addr, const tlsPeer* tls) {
  std::optional<SslPtr> ssl;
  if (tls) {
    auto made = newTls(*tls);
    if (!made) return made.error();
    ssl = std::move(*made);
  }
  const Nanos start = monoNow();
  auto fd = sharedDialer().dialTCP(ctx, addr);
  if (!fd) return fd.error();
  wireDialed out;
  bool kernel = false;
  out.hs.tcp = tcpConnectTime(fd->get(), monoNow() - start, kernel);
  out.hs.rtt = out.hs.tcp;
  out.hs.kernel = kernel;
  out.hs.total = out.hs.tcp;
  if (!ssl) {
    out.conn = newTcpWire(std::move(*fd));
    return out;
  }
  auto conn = std::make_unique<tlsWire>(std::move(*fd), std::move(*ssl), tls->host);
  if (!conn->ok()) return withFail(Err("tls: cannot create connection"), FailStep::tls, FailKind::tlsOther);
  // On failure conn goes out of scope here, closing the TCP connection.
  auto took = conn->handshake(ctx);
  if (!took) return took.error();
  out.hs.tls = *took;
  out.hs.total += *took;
  // The flights ended on kernel stamps when the last arrival had one.
  out.hs.kernel = kernel && conn->lastWait() >= 0;
  out.conn = std::move(conn);
  return out;
}

}  // namespace tovarix
