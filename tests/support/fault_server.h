#pragma once
// A port that fails on purpose, in one way, for every client until the
// server is destroyed: the misbehaving networks and servers the program must
// name correctly.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tovarix::testing {

enum class Fault {
  closed,   // nothing listens: TCP connects are refused (no socket is made)
  dropTcp,  // TCP: a listener whose queue is full, so SYNs go unanswered
  dropUdp,  // UDP: takes every datagram and answers none
  reset,    // TCP: reads the first flight (the ClientHello), then RST
  alert,    // TCP: reads the first flight, then a TLS handshake_failure alert
};

class FaultServer {
 public:
  /// Listens on ip:port (port 0 picks a free one); a failure to listen fails
  /// the running test.
  FaultServer(Fault f, const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  /// "ip:port".
  const std::string& addr() const { return addr_; }

 private:
  void serve();
  void fillQueue();

  Fault fault_;
  int fd_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  std::string addr_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tovarix::testing
