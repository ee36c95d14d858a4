#pragma once
// DNS over HTTPS on HTTP/3 (RFC 8484 over RFC 9114) client.
#include <memory>
#include <string>

#include "transport/client.h"

namespace tovarix {

/// A DoH3 client for url that connects to addr ("ip:port" or "[v6]:port")
/// over QUIC whatever the URL names, with host as the TLS server name.
std::unique_ptr<client> newDoH3(const std::string& url, const std::string& addr, const std::string& host);

}  // namespace tovarix
