#pragma once
// One HTTPS connection that carries DNS requests one at a time, over HTTP/2
// or HTTP/1.1, with each reply's times taken at the wire.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "transport/client.h"
#include "transport/wire_conn.h"

namespace tovarix {

/// A POST and the bounds its response must keep.
struct httpRequest {
  std::string authority;      ///< host[:port] as the URL writes it
  std::string path;           ///< path with its query string
  std::string contentType;    ///< sent as content-type and accept
  const Bytes* body = nullptr;
  std::size_t bodyCap = 0;    ///< a longer body is cut here, not refused
  std::size_t headCap = 0;    ///< the response's header bytes; more is an error
};

/// A response and when it crossed the wire.
struct httpReply {
  int status = 0;
  Bytes body;
  Nanos sent = -1;     ///< just before the send call that carried the request's first bytes
  Nanos arrived = -1;  ///< arrival of the bytes that completed the response (or filled the cap)
  Nanos wait = -1;     ///< how long those bytes waited to be read; -1 without a kernel stamp
  bool altSvcH3 = false;  ///< an Alt-Svc header offered HTTP/3
};

class httpConn {
 public:
  virtual ~httpConn() = default;
  /// Sends one request and reads its response. Errors keep the library's
  /// text; after one the connection must not be used again.
  virtual Result<httpReply> post(const Context& ctx, const httpRequest& req) = 0;
  /// False once the connection can carry no further request (the server
  /// closed it or said goodbye, a body was cut short).
  virtual bool reusable() const = 0;
};

/// A three-digit status code, or 0 for anything else.
int parseStatus(std::string_view v);

/// The protocol the server picked by ALPN over conn: HTTP/2 for "h2",
/// HTTP/1.1 otherwise. Takes ownership of conn; fails only when the HTTP/2
/// session cannot be made.
Result<std::unique_ptr<httpConn>> newHttpConn(std::unique_ptr<wireConn> conn);

}  // namespace tovarix
