#pragma once
// Which certificate authorities every TLS stack trusts.
#include <cstdint>
#include <string>
#include <vector>

namespace tovarix {

/// The CA bundle named by SSL_CERT_FILE, or empty for the system's trusted
/// roots. When set, it replaces the system's roots in every TLS stack.
std::string caFile();

/// The system's trusted roots as DER certificates, read from the operating
/// system's own certificate store. Empty where the TLS libraries find the
/// system's roots by themselves (their default files and folders).
std::vector<std::vector<std::uint8_t>> systemRootsDer();

}  // namespace tovarix
