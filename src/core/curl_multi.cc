#include "core/curl_multi.h"

namespace tovarix {
namespace {

/// Longest single wait without a deadline; the wake fd ends it earlier on cancel.
constexpr int kPollCapMs = 1000;

}  // namespace

Status driveMulti(const Context& ctx, CURLM* m, const std::string& timeoutText) {
  int running = 1;
  for (;;) {
    if (ctx.cancelled()) return Err("operation was canceled", ErrKind::canceled);
    if (ctx.done()) return Err(timeoutText, ErrKind::timeout);
    if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) return Err(curl_multi_strerror(mc));
    if (running == 0) return {};
    curl_waitfd wake{};
    wake.fd = ctx.wakeFd();
    wake.events = CURL_WAIT_POLLIN;
    const unsigned nwake = wake.fd >= 0 ? 1 : 0;
    if (CURLMcode mc = curl_multi_poll(m, nwake ? &wake : nullptr, nwake, ctx.remainingMs(kPollCapMs), nullptr);
        mc != CURLM_OK)
      return Err(curl_multi_strerror(mc));
  }
}

}  // namespace tovarix
