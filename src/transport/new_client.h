#pragma once
// The protocol client for a target.
#include <memory>
#include <string>
#include <string_view>

#include "roster/target.h"
#include "transport/client.h"

namespace tovarix {

/// "ip:port", or "[ip]:port" when ip is an IPv6 address.
inline std::string joinAddr(std::string_view ip, std::string_view port) {
  std::string out;
  if (ip.find(':') != std::string_view::npos) {
    out.append("[").append(ip).append("]");
  } else {
    out.append(ip);
  }
  return out.append(":").append(port);
}

/// A new client for t's protocol, with no connection yet: udp, tcp, dot, doh,
/// doh3, and doq for any other id.
std::unique_ptr<client> newClient(const target& t);

}  // namespace tovarix
