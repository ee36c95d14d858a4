#pragma once
// A failure's step and kind in the reader's language.
#include <string>

#include "core/result.h"

namespace tovarix {

/// "TLS: certificate name mismatch (dns.example)", "connect: timed out",
/// "HTTP: status 403"; "" when the step is not known.
std::string failText(FailStep step, FailKind kind, const std::string& detail);

}  // namespace tovarix
