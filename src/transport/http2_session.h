#pragma once
// HTTP/2 (nghttp2) on a wire connection: one stream at a time.
#include <memory>

#include "transport/http_conn.h"

namespace tovarix {

/// An HTTP/2 session over conn (owned); fails when nghttp2 cannot make one.
Result<std::unique_ptr<httpConn>> newHttp2(std::unique_ptr<wireConn> conn);

}  // namespace tovarix
