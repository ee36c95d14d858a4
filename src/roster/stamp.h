#pragma once
// DNS stamps: "sdns://" and the unpadded base64url of one binary record
// naming a resolver, its protocol and how to reach it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovarix {

/// The protocol a stamp names; its first payload byte for the known ones.
enum class stampKind { plain, dnscrypt, doh, dot, doq, unsupported };

/// One decoded stamp. Texts are kept as written (printable ASCII only).
struct dnsStamp {
  stampKind kind = stampKind::unsupported;
  std::uint64_t props = 0;  // bit 0 DNSSEC, bit 1 no logs, bit 2 no filter
  std::string addr;         // may carry ":port", IPv6 in brackets; may be empty for DoH
  std::vector<std::array<std::uint8_t, 32>> hashes;  // certificate TBS hashes (DoH/DoT/DoQ)
  std::string host;         // DoH/DoT/DoQ: host[:port]; DNSCrypt: the provider name
  std::string path;         // DoH only
  std::vector<std::string> bootstrap;  // plain DNS resolvers to look the host up with
};

/// Decodes "sdns://..."; kinds other than plain, DNSCrypt, DoH, DoT and DoQ
/// come back as unsupported with nothing else read. Errors name the fault:
/// not a stamp, bad base64url, a length past the end, trailing bytes, a
/// certificate hash that is not 32 bytes, a control character in a text.
Result<dnsStamp> parseStamp(std::string_view text);

}  // namespace tovarix
