#pragma once
// The quic-go DNS-over-HTTPS server on HTTP/3 (doh3_go/), run as a child
// process on loopback for the DoH3 client's tests and benchmark.
#include <cstdint>
#include <string>

#include "core/clock.h"

namespace tovarix::testing {

/// How the server misbehaves on purpose.
enum class Doh3Mode {
  normal,
  status,   // every request answered with Doh3Server::Options::status
  reset,    // every request stream reset (H3_INTERNAL_ERROR)
  goaway,   // GOAWAY naming the first request stream as unprocessed
  bighead,  // a 20000-byte header on every response
  bigbody,  // every body padded to 64 KiB + 4000 bytes
  silent,   // requests read and never answered
  alpn,     // QUIC with ALPN "doq" only
  close,       // the connection closed (H3_INTERNAL_ERROR) on every request
  closeAfter,  // the connection closed (H3_NO_ERROR) just after each response
};

class Doh3Server {
 public:
  struct Options {
    std::string ip = "127.0.0.1";
    std::uint16_t port = 0;  ///< 0: a free port
    std::string upstream;    ///< "ip:port" of a loopback resolver; empty: answers A 192.0.2.1 itself
    Doh3Mode mode = Doh3Mode::normal;
    int status = 500;
    Nanos handshakeDelay = 0;  ///< a pause before each ClientHello is answered, in whole ms
  };

  /// The built server program, or empty when it was not built (no Go).
  static std::string program();
  Doh3Server() = default;
  ~Doh3Server();
  Doh3Server(const Doh3Server&) = delete;
  Doh3Server& operator=(const Doh3Server&) = delete;

  /// Starts it with the test certificate and waits until it listens; false
  /// when it cannot run.
  bool start(const Options& opts);
  void stop();

  /// HTTP/3 connections accepted so far (normal and status modes).
  int connections();
  /// "ip:port" (brackets for IPv6) it listens on.
  std::string addr() const;
  /// "https://HOST:PORT/dns-query" for a name in the test certificate.
  std::string url(const std::string& host = "dns.test") const;

 private:
  Options opts_;
  int pid_ = -1;
  int out_ = -1;  // the program's standard output
  int connections_ = 0;
  std::string pending_;  // output not yet a whole line
};

}  // namespace tovarix::testing
