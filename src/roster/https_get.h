#pragma once
// One HTTPS GET for the roster's downloads (the list server, discovery
// sources): https only, also across redirects; peer and host verified
// against the trusted roots; the body capped; a time limit on the whole.
#include <cstddef>
#include <string>

#include "core/result.h"

namespace tovarix {

struct httpsReply {
  long status = 0;      // the last response's HTTP status
  std::string body;     // at most the cap
  bool capped = false;  // the body went on past the cap; reading stopped there
};

/// GETs url, following redirects; a reply of any status is a value. Errors
/// are transfer failures with libcurl's text (no answer, TLS, a redirect to
/// another scheme, the time limit).
Result<httpsReply> httpsGet(const std::string& url, std::size_t cap, long timeoutMs);

}  // namespace tovarix
