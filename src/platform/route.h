#pragma once
// Which local address the system would send from, without sending anything.
#include <string>

namespace tovarix {

/// Connects a UDP socket to ip:port (nothing is sent) and returns the local
/// address the system chose, or empty when there is no route.
std::string routeSourceAddr(const std::string& ip, int port);

}  // namespace tovarix
