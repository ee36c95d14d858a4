#include "transport/http_conn.h"

#include "transport/http1.h"
#include "transport/http2_session.h"

namespace tovarix {

int parseStatus(std::string_view v) {
  if (v.size() != 3) return 0;
  int code = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

Result<std::unique_ptr<httpConn>> newHttpConn(std::unique_ptr<wireConn> conn) {
  // No ALPN answer means a server that knows nothing newer than HTTP/1.1.
  const std::string alpn = conn->alpn();
  if (alpn == "h2") return newHttp2(std::move(conn));
  if (!alpn.empty() && alpn != "http/1.1")
    return withFail(Err("server chose protocol " + alpn), FailStep::tls, FailKind::alpn, alpn);
  return newHttp1(std::move(conn));
}

}  // namespace tovarix
