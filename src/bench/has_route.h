#pragma once
// Whether this machine can send to the internet over a family.

namespace tovarix {

/// Asks the system which local address it would use towards a public
/// resolver: a route exists when that address is not empty, loopback or
/// link-local.
bool systemHasRoute(bool v6);

}  // namespace tovarix
