#pragma once
// The socket layer's errors, inside the platform layer: a system error number
// in the system's words and as a failure kind.
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovarix {

/// The system's text for the error number, in lower case ("connection refused").
std::string osText(int err);

/// The failure kind an error number stands for, where it names one.
FailKind failOf(int err);

/// "op: text", with the kind the number stands for.
Error osError(std::string_view op, int err);

/// A dial's failure: its step is the connect, whatever the kind.
Error dialError(Error e);

}  // namespace tovarix
