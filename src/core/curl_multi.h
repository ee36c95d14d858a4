#pragma once
// Driving libcurl transfers under a Context: the one cancellable wait loop
// shared by the DoH client and the release downloads.
#include <curl/curl.h>

#include <string>

#include "core/context.h"
#include "core/result.h"

namespace tovarix {

/// Runs m's transfers on this thread until none is left. Every wait polls
/// curl's sockets together with ctx's wake fd, so a cancel ends it at once
/// ("operation was canceled") and the deadline ends it with timeoutText.
/// curl's own failures carry curl_multi_strerror's text.
Status driveMulti(const Context& ctx, CURLM* m, const std::string& timeoutText);

}  // namespace tovarix
