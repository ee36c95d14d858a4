#pragma once
// What the edge check found, as the reports word it.
#include <string>

#include "roster/target.h"

namespace tovarix {

/// The hop's round trip in ms ("12", "8.0") when measured, else the word for
/// what kept it from being measured, in the reader's language ("blocked",
/// "not public", "no answer", "error").
std::string edgeHopText(const edgeHop& h);

}  // namespace tovarix
