#pragma once
// DNS over TCP, and over TLS (DoT) when a server name is given. One
// connection is kept between queries.
#include <memory>
#include <mutex>
#include <string>

#include "transport/client.h"
#include "transport/framing.h"
#include "transport/dial_wire.h"

namespace tovarix {

class streamClient final : public client {
 public:
  /// addr is "ip:port" or "[v6]:port"; host is the TLS server name, empty
  /// for plain TCP.
  streamClient(std::string addr, std::string host) : addr_(std::move(addr)), host_(std::move(host)) {}
  ~streamClient() override;

  /// Opens a TCP connection, plus the TLS handshake when host is set (SNI and
  /// certificate check for host, ALPN "dot", TLS 1.2 or later, no resumption);
  /// returns it with its set-up by step.
  Result<wireDialed> dial(const Context& ctx) const;

  void close() override;
  /// DoT: makes the shared TLS context now rather than in the first dial.
  Status prepare() override;
  /// Replaces any open connection with a fresh one; returns dial's time.
  Result<Handshake> connect(const Context& ctx) override;
  /// One framed query and the reply with the same ID. A reused connection
  /// that fails other than by a time-out is re-dialed once, silently.
  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override;

 private:
  const std::string addr_;
  const std::string host_;
  std::mutex mu_;  // guards conn_, held for each whole operation
  std::unique_ptr<wireConn> conn_;
};

}  // namespace tovarix
