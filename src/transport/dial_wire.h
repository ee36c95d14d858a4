#pragma once
// Dialing a TCP connection, plain or with TLS, timed by step.
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/unique_fd.h"
#include "transport/client.h"
#include "transport/wire_conn.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tovarix {

/// What dialWire needs for TLS: a shared context (verification against the
/// trusted roots, versions, ALPN offered) and the server name.
struct tlsPeer {
  SSL_CTX* ctx = nullptr;
  std::string host;  ///< SNI and the name checked; an IP literal is checked as an address and not sent
};

/// A new connection and its set-up by step.
struct wireDialed {
  std::unique_ptr<wireConn> conn;
  Handshake hs;  ///< tcp always; tls when tls was given; total their sum; rtt the TCP connect
};

/// Connects to addr ("ip:port" or "[v6]:port") through the shared dialer,
/// then runs the TLS handshake when tls is given. Errors keep the OS's or
/// OpenSSL's text ("tls: certificate verify failed: ..."); with tls, all
/// but the dialer's own failure to connect ("dial tcp <addr>: ...") are
/// named by tlsDialError.
Result<wireDialed> dialWire(const Context& ctx, const std::string& addr, const tlsPeer* tls);

/// e as a failure of the TLS dial to addr: "dial tls <addr>: <e's text>".
Error tlsDialError(const std::string& addr, const Error& e);

/// The TCP connect time of a connected socket: the kernel's SYN round trip
/// where the OS gives it, else `fallback` (the program's clock around the
/// connect). Sets kernel to whether the OS gave it.
Nanos tcpConnectTime(int fd, Nanos fallback, bool& kernel);

/// A connected TCP socket and how long its connect took.
struct tcpDialed {
  UniqueFd fd;
  Nanos took = -1;      ///< tcpConnectTime's figure
  bool kernel = false;  ///< whether it is the kernel's
};

/// Connects to addr through the shared dialer and times the connect; the
/// errors are the dialer's.
Result<tcpDialed> dialTimedTCP(const Context& ctx, const std::string& addr);

}  // namespace tovarix
