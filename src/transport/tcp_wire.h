#pragma once
// Plain TCP on a stamped socket.
#include <memory>

#include "platform/unique_fd.h"
#include "transport/wire_conn.h"

namespace tovarix {

/// A connection over the connected TCP socket fd, which it owns. Reads go
/// through a small buffer, so that a reply's length prefix and message come
/// in with one read.
std::unique_ptr<wireConn> newTcpWire(UniqueFd fd);

}  // namespace tovarix
