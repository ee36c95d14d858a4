#pragma once
// Whether this machine can send to the internet over a family.
#include <functional>

namespace tovarix {

/// Replaceable (tests, the menu's previews); by default asks the system which
/// local address it would use towards a public resolver.
extern std::function<bool(bool v6)> hasRoute;

/// The default hasRoute: a route exists when the chosen local address is not
/// empty, loopback or link-local.
bool systemHasRoute(bool v6);

}  // namespace tovarix
