#pragma once
// A scriptable DNS server for tests: UDP, TCP and DoT on a loopback address.
// Each query goes to a handler that says how to react: answer, wait, stay
// silent, send stale or broken messages first, or close the connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "support/dns_answer.h"

namespace tovarix::testing {

/// One query as the server received it.
struct received {
  Bytes wire;
  dnsQuestion q;          // empty name when it did not decode
  std::string transport;  // "udp", "tcp" or "tls"
  int conn = 0;           // stream connection number, from 1; 0 for UDP
  int index = 0;          // number of the query on its connection (UDP: overall), from 0
  std::string sni;        // TLS only: server name the client sent
  std::string alpn;       // TLS only: protocol agreed by ALPN
  bool resumed = false;   // TLS only: the session was resumed
};

/// What the server does about one query.
struct reaction {
  answerSpec spec;              // how the reply is built
  Nanos delay = 0;              // wait this long before sending anything
  bool silent = false;          // send no reply
  std::vector<Bytes> before;    // sent first, each as one datagram or frame
  std::optional<Bytes> raw;     // sent instead of the built reply
  bool closeAfter = false;      // streams: close the connection after replying
  Nanos trickle = 0;            // streams: the reply goes out a byte at a time, this long apart
};

using handlerFn = std::function<reaction(const received&)>;

struct serverOpts {
  std::string ip = "127.0.0.1";
  bool udp = true;
  bool tcp = true;
  bool tls = false;
  std::uint16_t port = 0;     // UDP and TCP; 0 picks a free port
  std::uint16_t tlsPort = 0;  // 0 picks a free port
};

class DnsServer {
 public:
  /// Starts listening at once; without a handler every query gets one A
  /// record, 192.0.2.1. Handler calls are serialised.
  explicit DnsServer(serverOpts opts = {}, handlerFn h = nullptr);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  void setHandler(handlerFn h);
  /// "ip:port" (brackets for IPv6) of each listener.
  std::string udpAddr() const { return addr(udpPort_); }
  std::string tcpAddr() const { return addr(tcpPort_); }
  std::string tlsAddr() const { return addr(tlsPort_); }
  /// Every query received so far.
  std::vector<received> log() const;
  /// Stream connections accepted so far.
  int accepted() const { return accepted_.load(); }
  /// Stream connections still open on the server's side.
  int openConns() const;
  /// Closes every open stream connection from the server's side.
  void dropConnections();

 private:
  struct conn;
  std::string addr(std::uint16_t port) const;
  void udpLoop();
  void acceptLoop(int listenFd, bool tls);
  void serveStream(std::shared_ptr<conn> c, bool tls);
  reaction react(received r);
  bool pause(Nanos d);  // false when the server is stopping

  serverOpts opts_;
  int stopFd_ = -1;
  int udpFd_ = -1, tcpFd_ = -1, tlsFd_ = -1;
  std::uint16_t udpPort_ = 0, tcpPort_ = 0, tlsPort_ = 0;
  void* sslCtx_ = nullptr;  // SSL_CTX*, kept out of the header
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;  // guards handler_, log_, conns_, workers_
  handlerFn handler_;
  std::vector<received> log_;
  std::vector<std::shared_ptr<conn>> conns_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> listeners_;
};

}  // namespace tovarix::testing
