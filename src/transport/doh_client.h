#pragma once
// DNS over HTTPS (RFC 8484) client.
#include <memory>
#include <string>

#include "transport/client.h"

namespace tovarix {

/// A DoH client for url that connects to addr ("ip:port" or "[v6]:port")
/// whatever the URL names, with host as the TLS server name.
std::unique_ptr<client> newDoH(const std::string& url, const std::string& addr, const std::string& host);

}  // namespace tovarix
