#pragma once
// What DoH requests look like whatever HTTP version carries them (RFC 8484):
// the URL's parts, the bounds on a response, the status rule, and whether a
// response offers HTTP/3 (RFC 7838 Alt-Svc).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovarix {

/// Larger bodies are cut here; a DNS message never needs more.
constexpr std::size_t kDohBodyCap = 65536;
/// A response's header bytes; more is an error.
constexpr std::size_t kDohHeadCap = 16384;
/// Bytes counted per header field on top of name and value (RFC 7541's 32).
constexpr std::size_t kHeaderFieldOverhead = 32;
constexpr int kStatusOK = 200;
/// Sent as content-type and accept.
constexpr char kDnsMessage[] = "application/dns-message";

/// The parts of a DoH URL a request needs.
struct dohUrl {
  std::string authority;  ///< host[:port] as written
  std::string path;       ///< with the query string
};

/// The authority and path of an https:// URL; an error naming the URL for
/// anything else.
Result<dohUrl> parseDohUrl(const std::string& url);

/// "HTTP <status>" at the http step, of kind httpStatus.
Error httpStatusError(int status);

/// True when an Alt-Svc header value names protocol id "h3" among its
/// alternatives; "clear" and other protocols (h2, h3-29) do not count.
bool altSvcOffersH3(std::string_view value);

}  // namespace tovarix
