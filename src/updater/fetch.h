#pragma once
// HTTPS requests to the release sources: one exchange, bounded in time and size.
#include <cstddef>
#include <optional>
#include <string>

#include "core/context.h"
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

/// "tovarix/0.2.3 (linux/amd64)": the User-Agent of every release request.
std::string userAgent();

struct httpAsk {
  std::string url;
  std::size_t bodyCap = 0;  // bytes of body kept; the rest is not read
  bool head = false;        // HEAD instead of GET
  bool follow = false;      // follow redirects (to https only)
};

struct httpAnswer {
  long status = 0;
  std::string statusText;  // "404 Not Found"
  std::string location;    // the Location header of the answer, as sent
  std::string body;        // at most bodyCap bytes
  bool cut = false;        // the body went on past bodyCap
  /// Set when the body broke off before its end (time limit, closed connection).
  std::optional<Error> bodyErr;
};

/// Sends one request and waits for the answer until ctx ends. An error means
/// no answer arrived (no connection, TLS failure, time-out before the
/// headers); a body that breaks off later is reported in bodyErr.
Result<httpAnswer> httpFetch(const Context& ctx, const httpAsk& ask);

}  // namespace tovarix
