#pragma once
// DNS over QUIC (RFC 9250) client.
#include <memory>
#include <string>

#include "transport/client.h"

namespace tovarix {

/// A DoQ client for addr ("ip:port" or "[v6]:port") with host as the TLS server name.
std::unique_ptr<client> newDoQ(const std::string& addr, const std::string& host);

}  // namespace tovarix
