#pragma once
// DNS query building and reply reading (RFC 1035 wire form, EDNS(0) per RFC 6891).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "transport/client.h"

namespace tovarix {

/// Query types the program asks for.
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCNAME = 5;
inline constexpr std::uint16_t kTypeTXT = 16;
inline constexpr std::uint16_t kTypeAAAA = 28;

/// Response codes callers look at.
inline constexpr std::uint16_t kRcodeNoError = 0;
inline constexpr std::uint16_t kRcodeServFail = 2;
inline constexpr std::uint16_t kRcodeNXDomain = 3;

/// UDP payload size announced in every query's OPT record.
inline constexpr std::uint16_t kEdnsPayload = 1232;

/// What parseReply reads from a reply.
struct parsedReply {
  std::uint16_t rcode = 0;
  bool ad = false;
  std::vector<std::string> addrs;  // A and AAAA of the answer section, in reply order
  std::vector<std::string> texts;  // one per TXT record, its strings run together
};

/// A new random 12-character label of [a-z0-9]; fails only when the
/// cryptographic random source does.
Result<std::string> randLabel();

/// A random 16-bit message ID from the cryptographic random source.
Result<std::uint16_t> randId();

/// The wire form of a query for name (made fully qualified; "" is the root)
/// with the given type and ID: RD and AD set, class IN, one OPT record with
/// payload 1232 and nothing else. Encoder errors (name or label too long)
/// are returned with the encoder's text.
Result<Bytes> newQuery(std::string_view name, std::uint16_t type, std::uint16_t id);

/// Checks that reply answers query and reads its code, AD flag and the
/// answer section's addresses and texts. Errors: "reply for another query",
/// "reply for another name", or the decoder's text. A record of the answer
/// section that does not decode ends the walk without an error.
Result<parsedReply> parseReply(const Bytes& query, const Bytes& reply);

/// Text form of an IPv6 address (RFC 5952; IPv4-mapped in mixed form).
std::string ipv6Text(const std::uint8_t (&a)[16]);

}  // namespace tovarix
