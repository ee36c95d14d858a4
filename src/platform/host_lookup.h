#pragma once
// The operating system's resolver, restricted to one address family.
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace tovarix {

/// Addresses of host in the family (IPv6 when v6), in the order the system
/// gives them (IPv4-mapped IPv6 addresses as they come). Gives up at the
/// context's deadline or cancel; the lookup itself may finish later in the
/// background, since the system call cannot be interrupted.
Result<std::vector<std::string>> osLookup(const Context& ctx, const std::string& host, bool v6);

}  // namespace tovarix
