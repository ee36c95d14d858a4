#pragma once
// Addresses for encrypted endpoints that the list names only by host.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "roster/target.h"

namespace tovarix {

/// The system resolver for one family; replaceable so tests never ask the
/// machine's real DNS servers.
extern std::function<Result<std::vector<std::string>>(const Context&, const std::string& host, bool v6)>
    systemLookup;

/// Fills ip (or err "lookup") of every target with a host and no address.
void lookupHosts(const Context& ctx, const std::vector<target*>& targets, bool v6);

/// One acceptable address for host: the system resolver first (3 s), then
/// both bootstrap DoH resolvers at once; empty when none.
std::string lookupHost(const Context& ctx, const std::string& host, bool v6);

}  // namespace tovarix
