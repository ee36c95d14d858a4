#pragma once
// HTTPS requests to the release sources: one exchange, bounded in time and size.
#include <cstddef>
#include <string>

#include "core/context.h"
#include "core/https_get.h"
#include "core/result.h"

namespace tovarix {

/// Where releases come from. The program always uses buildSources(); tests
/// point the fields at loopback servers.
struct releaseSources {
  std::string releaseBase;  // the project's release server, no trailing "/"
  std::string githubBase;   // a GitHub releases page; empty for none
};

/// The build-time release sources (never taken from the environment).
releaseSources buildSources();

struct httpAsk {
  std::string url;
  std::size_t bodyCap = 0;  // bytes of body allowed; a longer one is an error
  bool head = false;        // HEAD instead of GET
  bool follow = false;      // follow redirects (to https only)
};

/// The answer: status, its text, Location, the body and bodyErr when the
/// body broke off before its end.
using httpAnswer = httpsResponse;

/// Sends one request and waits for the answer until ctx ends. An error means
/// no answer arrived (no connection, TLS failure, time-out before the
/// headers) or the body went past bodyCap; a body that breaks off later is
/// reported in bodyErr. Every text starts with the address.
Result<httpAnswer> httpFetch(const Context& ctx, const httpAsk& ask);

}  // namespace tovarix
