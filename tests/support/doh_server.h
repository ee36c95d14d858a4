#pragma once
// A small DNS-over-HTTPS server on loopback for the client tests: TLS with the
// test certificate, HTTP/2 (nghttp2) and HTTP/1.1, scriptable per test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovarix::testing {

/// Which application protocols the server accepts by ALPN; none ignores
/// ALPN and speaks HTTP/1.1.
enum class DohAlpn { both, h2Only, http11Only, none };

/// One request as the server saw it.
struct DohRequest {
  std::string proto;      // "h2" or "http/1.1"
  std::string sni;        // TLS server name sent by the client
  std::string method;
  std::string path;
  std::string authority;  // :authority, or the Host header for HTTP/1.1
  /// Regular headers, names in lower case, in arrival order (no pseudo-headers,
  /// no Host).
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  /// The value of header name (lower case), or empty.
  std::string header(const std::string& name) const;
};

class DohServer {
 public:
  /// Listens on ip (e.g. "127.0.0.1" or "::1") at a free port.
  explicit DohServer(DohAlpn alpn = DohAlpn::both, const std::string& ip = "127.0.0.1");
  ~DohServer();
  DohServer(const DohServer&) = delete;
  DohServer& operator=(const DohServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "ip:port", IPv6 in brackets: the address a client dials.
  std::string addr() const;
  /// "https://host:port/dns-query".
  std::string url(const std::string& host = "dns.test") const;

  /// Waits this long before answering each request.
  void setDelay(std::chrono::milliseconds d);
  /// Waits this long before the TLS handshake of each connection.
  void setHandshakeDelay(std::chrono::milliseconds d);
  /// Answers every request with this status (200 carries the DNS reply,
  /// others a short text).
  void setStatus(int status);
  /// Pads every 200 body with zero bytes to n bytes (0: the reply as it is).
  void setBodySize(std::size_t n);
  /// Closes each connection right after its n-th response (0: never).
  void setCloseAfter(int n);
  /// HTTP/2: sends GOAWAY right after each connection's n-th response and
  /// serves no newer stream, keeping the connection open (0: never).
  void setGoawayAfter(int n);
  /// HTTP/2: answers every request with RST_STREAM and this error code
  /// instead of a response (-1: answer normally).
  void setResetCode(int code);
  /// Adds a header of about n bytes to every response (0: none).
  void setHeaderPad(std::size_t n);
  /// Adds an Alt-Svc header with this value to every response (empty: none).
  void setAltSvc(const std::string& value);
  /// HTTP/1.1: sends bodies in chunks of n bytes instead of with a
  /// Content-Length (0: Content-Length).
  void setChunkSize(std::size_t n);

  /// TCP connections accepted and TLS handshakes completed so far.
  int connections() const { return connections_.load(); }
  int handshakes() const { return handshakes_.load(); }
  std::vector<DohRequest> requests() const;

  /// What every 200 answer carries for a query: a reply with one A record
  /// 192.0.2.1 (FORMERR when the query does not decode).
  static std::vector<std::uint8_t> answerFor(const std::vector<std::uint8_t>& query);

  /// Shared state of the connection threads (defined in the .cc).
  struct Impl;

 private:
  void acceptLoop();
  void serve(int fd);

  DohAlpn alpn_;
  std::string ip_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::thread acceptor_;
};

}  // namespace tovarix::testing
