#pragma once
// How every report and the progress line name a resolver.
#include <string>

#include "roster/list.h"

namespace tovarix {

/// r's name in the current language: the machine's own resolvers (group
/// "system", named by their address) as T("system", address), others as
/// their list names them.
std::string shownName(const resolver& r);

}  // namespace tovarix
