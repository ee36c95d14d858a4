#pragma once
// How transport errors are told apart and labelled.
#include <string_view>

#include "core/result.h"

namespace tovarix {

/// True when the error is a time-out: a wait that passed its deadline, a
/// dial that timed out or an expired context. False for cancellation.
bool isTimeout(const Error& e);

/// e with "prefix: " in front of its text, keeping its kind, step and kind of failure.
Error wrapError(std::string_view prefix, const Error& e);

}  // namespace tovarix
