#pragma once
// DNS-over-QUIC servers for tests, on loopback only: one on ngtcp2 that can be
// scripted (delay, silence, closes, resets, a small stream limit), and the
// quic-go server from doq_go/ run as a child process.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace tovarix::testing {

/// Answers every query with the question and, for type A, one A record
/// 192.0.2.1 (plus `pad` bytes of TXT records when asked). Replies only once
/// the client has finished the stream (FIN).
class DoqServer {
 public:
  struct Options {
    std::string addr;                   ///< loopback "ip:port" or "[::1]:port"
    std::uint64_t maxStreams = 100;     ///< bidirectional streams a client may have open
    Nanos idleTimeout = 120 * kSecond;  ///< the server's max_idle_timeout
    std::size_t pad = 0;                ///< TXT bytes added to every reply
    std::string alpn;                   ///< the one protocol it speaks; empty: "doq"
    Nanos handshakeDelay = 0;           ///< a pause before a new connection's first packet is read
  };

  explicit DoqServer(Options opts);
  ~DoqServer();
  DoqServer(const DoqServer&) = delete;
  DoqServer& operator=(const DoqServer&) = delete;

  /// Binds and starts the server thread; false with error() set on failure.
  bool start();
  std::string error() const;

  /// Delay before each reply is sent.
  void setDelay(Nanos d) { delay_ = d; }
  /// Drops every packet: no handshake, no answer, like a dead address.
  void setSilent(bool on) { silent_ = on; }
  /// Keeps connections up (acknowledges packets) but answers no query.
  void setMute(bool on) { mute_ = on; }
  /// Closes each connection (application code 0) right after its n-th reply.
  void closeAfter(int n) { closeAfter_ = n; }
  /// The next n queries get their stream reset instead of a reply.
  void resetNext(int n) { resetLeft_ = n; }
  /// Closes every open connection (application code 0) at once.
  void closeAll();

  int handshakes() const { return handshakes_; }
  int queries() const { return queries_; }
  /// Queries whose stream carried data after the DNS message or lacked a FIN.
  int badFrames() const { return badFrames_; }
  /// The DNS IDs of the queries received, in order.
  std::vector<std::uint16_t> queryIds() const;
  /// The application error codes of the CONNECTION_CLOSEs clients sent.
  std::vector<std::uint64_t> clientCloses() const;

  struct Impl;

 private:
  void loop();

  Options opts_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<Nanos> delay_{0};
  std::atomic<bool> silent_{false}, mute_{false}, closeAllNow_{false};
  std::atomic<int> closeAfter_{0}, resetLeft_{0};
  std::atomic<int> handshakes_{0}, queries_{0}, badFrames_{0};
  mutable std::mutex mu_;  // guards the lists below and the error text
  std::vector<std::uint16_t> ids_;
  std::vector<std::uint64_t> closes_;
  std::string error_;

  friend struct ServerConn;
};

/// The quic-go DoQ server, when it was built (Go and quic-go installed).
class GoDoqServer {
 public:
  /// The built server program, or empty when it was not built.
  static std::string program();
  GoDoqServer() = default;
  ~GoDoqServer();
  GoDoqServer(const GoDoqServer&) = delete;
  GoDoqServer& operator=(const GoDoqServer&) = delete;
  /// Starts it on addr with the test certificate; false when it cannot run.
  /// With retry it makes every client prove its address with a Retry first.
  bool start(const std::string& addr, bool retry = false);
  void stop();

 private:
  int pid_ = -1;
};

}  // namespace tovarix::testing
