#pragma once
// The protocol client for an endpoint.
#include <memory>
#include <string>
#include <string_view>

#include "transport/client.h"
#include "transport/proto.h"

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

/// A new client for proto at addr ("ip:port"), with no connection yet. host
/// is the TLS name, url the DoH URL.
std::unique_ptr<client> newClient(Proto proto, const std::string& addr, const std::string& host,
                                  const std::string& url);

}  // namespace tovarix
