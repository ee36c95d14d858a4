#pragma once
// The short failure words stored in a target.
#include <optional>
#include <string>

#include "core/result.h"
#include "roster/target.h"

namespace tovarix {

/// True when err is a TLS failure to the reader: the certificate, an alert,
/// another TLS failure, no agreed protocol, or the server closing during
/// the handshake.
bool tlsFailed(const Error& err);

/// "" for none, else by the error's kind "timeout", "refused", "reset",
/// "tls", "unreachable", "HTTP nnn", or the first 40 bytes of its text.
std::string errText(const std::optional<Error>& err);

/// Stores err in t: the short word, and its step, kind and detail.
void noteFailure(target& t, const std::optional<Error>& err);

}  // namespace tovarix
