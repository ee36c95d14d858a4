#pragma once
// Plain DNS over UDP: one connected socket, opened on first use and kept
// until close.
#include <mutex>
#include <string>

#include "platform/unique_fd.h"
#include "transport/client.h"

namespace tovarix {

class udpClient final : public client {
 public:
  /// addr is "ip:port" or "[v6]:port".
  explicit udpClient(std::string addr) : addr_(std::move(addr)) {}

  void close() override;
  /// Opens the socket if none is open; sends nothing, so the set-up time is 0.
  Result<Handshake> connect(const Context& ctx) override;
  /// Sends query as one datagram and waits for the datagram with its ID;
  /// shorter or foreign datagrams (late replies) are dropped. The socket
  /// stays open after errors.
  Result<Exchanged> exchange(const Context& ctx, const Bytes& query) override;

 private:
  const std::string addr_;
  std::mutex mu_;  // guards conn_, held for each whole operation
  UniqueFd conn_;
};

}  // namespace tovarix
