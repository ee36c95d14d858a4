#pragma once
// Which DNS-over-HTTPS URL the system itself uses for each of its DNS servers.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dns_doh.h"

namespace tovarix {

/// Flag bits of a server's DoH setting, as Windows defines them.
inline constexpr std::uint64_t kDohTemplateFromSystemList = 0x1;  // use the well-known template
inline constexpr std::uint64_t kDohOwnTemplate = 0x2;             // use the setting's own template
inline constexpr std::uint64_t kDohFallbackToPlain = 0x4;         // may fall back to UDP/TCP
inline constexpr std::uint64_t kDohUpgradeInPolicyRules = 0x8;    // for name-policy rules only

/// One DoH URL per chosen server address, in the same order; empty where the
/// system does not use DoH for it. A setting counts only when one of its two
/// enabling bits is set; its own template comes first, then the well-known
/// template for the address. A template counts only when it is an https URL
/// the DoH client accepts, whose host, when an IP address, is the server's
/// own; a trailing "{?dns}" is dropped (POST needs no variable). A repeated
/// address gets its URL once, at its first place.
std::vector<std::string> systemDohUrls(const dohSettings& settings, const std::vector<std::string>& chosen);

}  // namespace tovarix
