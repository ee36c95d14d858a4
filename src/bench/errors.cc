/*
 * Reduces an error to the short word a target stores. noteFailure overwrites word, step, kind and
 * detail together, so passing no error clears whatever an earlier failure left.
 */
#include "bench/errors.h"


namespace tovarix {
namespace {

constexpr std::size_t kErrTextCap = 40;

}  // namespace

bool tlsFailed(const Error& err) {
  switch (err.fail) {
    case FailKind::certUntrusted:
    case FailKind::certName:
    case FailKind::tlsAlert:
    case FailKind::tlsOther:
    case FailKind::alpn: return true;
    // A handshake the server ended is a TLS failure to the reader.
    case FailKind::closed: return err.step == FailStep::tls;
    default: return false;
  }
}

std::string errText(const std::optional<Error>& err) {
  if (!err) return "";
  // Tested before TLS, so a handshake that ran out of time reads "timeout", not "tls".
  if (err->kind == ErrKind::timeout) return "timeout";
  if (tlsFailed(*err)) return "tls";
  switch (err->fail) {
    case FailKind::timedOut: return "timeout";
    case FailKind::refused: return "refused";
    case FailKind::reset: return "reset";
    case FailKind::noRoute: return "unreachable";
    case FailKind::httpStatus: return "HTTP " + err->detail;
    default: break;
  }
  // Kinds without a word end here, such as a connection closed outside the handshake.
  return err->text.substr(0, kErrTextCap);
}

void noteFailure(target& t, const std::optional<Error>& err) {
  t.err = errText(err);
  t.errStep = err ? err->step : FailStep::none;
  t.errKind = err ? err->fail : FailKind::none;
  t.errDetail = err ? err->detail : std::string();
}

}  // namespace tovarix
