#pragma once
// How the reports name where the machine runs from.
#include <string>

#include "bench/origin.h"

namespace tovarix {

/// The display text of the "from" line in the current language:
/// "City, Country · ASn Org", whatever of it is known; T("unknownNet") for none.
std::string originString(const Origin* o);

}  // namespace tovarix
