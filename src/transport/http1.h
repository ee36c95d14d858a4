#pragma once
// HTTP/1.1 on a wire connection: one request at a time, kept alive while
// the server allows.
#include <memory>

#include "transport/http_conn.h"

namespace tovarix {

/// An HTTP/1.1 connection over conn (owned).
std::unique_ptr<httpConn> newHttp1(std::unique_ptr<wireConn> conn);

}  // namespace tovarix
