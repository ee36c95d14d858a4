#pragma once
// A small HTTPS/1.1 server on loopback for tests, with scripted answers: a
// status, headers (a redirect's Location), a body, a delay, a huge body sent
// without holding it in memory, or a connection held open without an answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovarix::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/resolvers.json?x=1"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  /// The value of the first header called name (any case); empty when none.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  /// Extra headers, e.g. {"Location", "/other"}; Content-Length and
  /// Connection: close are always sent.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Waits this long after the request before answering.
  std::chrono::milliseconds delay{0};
  /// Bytes of ' ' sent after body (and counted in Content-Length).
  std::uint64_t padding = 0;
  /// Reads the request, then answers nothing until the server stops.
  bool hold = false;
  /// Pause before each 16 KiB piece of padding: a slow download.
  std::chrono::milliseconds trickle{0};
  /// Hangs up once this many body bytes are sent, though more were promised.
  std::optional<std::uint64_t> cutAt;
};

/// Called on the connection's own thread, possibly several at once.
using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

/// Serves HTTPS/1.1 with the test certificate (valid for 127.0.0.1-120, ::1,
/// localhost, *.lab.test), one request per connection. Stops and joins all
/// its threads on destruction.
class HttpsServer {
 public:
  /// Listens on addr:port; port 0 picks a free one.
  static Result<std::unique_ptr<HttpsServer>> start(const std::string& addr, int port, HttpHandler handler);
  /// Same, with every request answered by reply.
  static Result<std::unique_ptr<HttpsServer>> start(const std::string& addr, int port, HttpReply reply);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  /// Every request read so far, in arrival order.
  std::vector<HttpRequest> requests() const;
  /// Body bytes (including padding) written to clients so far.
  std::uint64_t bodyBytesSent() const;
  /// Closes the listener and every connection; idempotent.
  void stop();

  struct Impl;

 private:
  explicit HttpsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarix::testing
