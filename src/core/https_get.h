#pragma once
// The program's one HTTPS getter: the resolver lists, discovery sources,
// release downloads and the origin lookup all fetch through it. HTTPS only
// (also across redirects), peers verified against the trusted roots, one
// User-Agent, a named body cap per call, the Context's deadline and cancel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"

namespace tovarix {

/// "tovarix/0.2.3 (linux/amd64)": the User-Agent of every request.
std::string userAgent();

/// Bytes of the body so far and the whole when the answer said it (else -1).
using httpsProgressFn = std::function<void(std::int64_t got, std::int64_t total)>;

enum class ipFamily { any, v4, v6 };

struct httpsRequest {
  std::string url;
  /// Bytes a successful answer's body may have; one more is an error.
  std::size_t bodyCap = 0;
  /// The error's text when the body goes past bodyCap; empty for a plain one.
  std::string overCapText;
  bool head = false;    // HEAD instead of GET
  bool follow = false;  // follow redirects (to https only)
  /// Go direct even when the environment names a proxy.
  bool noProxy = false;
  ipFamily family = ipFamily::any;
  /// "host:port:addr:port" entries: where a host's connections really go.
  std::vector<std::string> connectTo;
  /// Extra request headers, "Name: value".
  std::vector<std::string> headers;
  /// Limit for the connection alone; 0 leaves only the context's deadline.
  Nanos connectTimeout = 0;
  /// Called as the body arrives, at most every kProgressGap and once at its end.
  httpsProgressFn progress;
};

struct httpsResponse {
  long status = 0;         // the last answer's status
  std::string statusText;  // "404 Not Found"
  std::string location;    // the last answer's Location header, as sent
  std::string body;        // a 2xx answer's body; other answers' bodies are not kept
  /// Set when the body broke off before its end (closed connection, time limit).
  std::optional<Error> bodyErr;
};

/// How often progress is told at most.
inline constexpr Nanos kProgressGap = 100 * kMillisecond;

/// Sends one request and waits for the answer until ctx ends; a cancel ends
/// the transfer at once. An error means no answer arrived (no connection,
/// TLS, a redirect to another scheme, the deadline, a cancel) or the body
/// went past its cap; the texts are libcurl's, "request timed out",
/// "operation was canceled" or overCapText, without the address.
Result<httpsResponse> httpsGet(const Context& ctx, const httpsRequest& req);

}  // namespace tovarix
