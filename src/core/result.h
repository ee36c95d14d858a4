#pragma once
// Errors are values: a Result holds either a value or an Error with its text.
// Shaped like std::expected so it can be swapped for it later.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovarix {

/// What kind of failure an error is, where callers need to tell (isTimeout).
enum class ErrKind { other, timeout, canceled };

/// The step of an exchange at which a failure happened.
enum class FailStep : std::uint8_t { none, lookup, connect, tls, http, query };
/// What went wrong there.
enum class FailKind : std::uint8_t {
  none,
  noRoute,        // no route to the address / network unreachable
  timedOut,       // nothing came back in time
  refused,        // RST on connect, ICMP port unreachable
  reset,          // reset after the connection was up
  closed,         // the peer ended the stream early (EOF)
  certUntrusted,  // chain not trusted (unknown CA, expired, self-signed)
  certName,       // certificate for another name
  tlsAlert,       // the server sent a TLS alert (detail: its name, e.g. "handshake_failure")
  tlsOther,       // any other TLS failure
  alpn,           // the server did not offer the protocol we need (h2/http1.1 for DoH, doq for DoQ)
  httpStatus,     // HTTP status other than 200 (detail: the number)
  quicError,      // QUIC version negotiation or transport error (detail: code/reason)
  replyRejected,  // malformed, mismatched or truncated reply (detail: why)
  other,
};

/// Stable ids for reports: "lookup", "connect", "tls", "http", "query"; "" for none.
constexpr std::string_view failStepId(FailStep s) {
  switch (s) {
    case FailStep::none: return "";
    case FailStep::lookup: return "lookup";
    case FailStep::connect: return "connect";
    case FailStep::tls: return "tls";
    case FailStep::http: return "http";
    case FailStep::query: return "query";
  }
  return "";
}
/// Stable ids for reports: "no_route", "timed_out", ... "other"; "" for none.
constexpr std::string_view failKindId(FailKind k) {
  switch (k) {
    case FailKind::none: return "";
    case FailKind::noRoute: return "no_route";
    case FailKind::timedOut: return "timed_out";
    case FailKind::refused: return "refused";
    case FailKind::reset: return "reset";
    case FailKind::closed: return "closed";
    case FailKind::certUntrusted: return "cert_untrusted";
    case FailKind::certName: return "cert_name";
    case FailKind::tlsAlert: return "tls_alert";
    case FailKind::tlsOther: return "tls_other";
    case FailKind::alpn: return "alpn";
    case FailKind::httpStatus: return "http_status";
    case FailKind::quicError: return "quic_error";
    case FailKind::replyRejected: return "reply_rejected";
    case FailKind::other: return "other";
  }
  return "";
}

/// An error: its text as shown to a person, unchanged as it is passed up,
/// and where known the step and kind of the failure as data.
struct Error {
  std::string text;
  ErrKind kind = ErrKind::other;
  FailStep step = FailStep::none;
  FailKind fail = FailKind::none;
  std::string detail;  // the library's own word for it (alert name, status, reason)
  const std::string& message() const { return text; }
};

/// Unexpected-like wrapper so `return Err("...")` reads naturally.
inline Error Err(std::string text, ErrKind kind = ErrKind::other) { return Error{std::move(text), kind}; }

/// e with its step and kind set, as the call that detected it knows them.
inline Error withFail(Error e, FailStep s, FailKind k, std::string detail = {}) {
  e.step = s;
  e.fail = k;
  e.detail = std::move(detail);
  return e;
}

/// e with its step set unless a deeper call already set one; a time-out
/// with no kind yet becomes timedOut there, anything else unknown other.
/// A cancellation stays without step or kind: it is no failure of the peer.
inline Error atStep(Error e, FailStep s) {
  if (e.kind == ErrKind::canceled) return e;
  if (e.step == FailStep::none) e.step = s;
  if (e.fail == FailKind::none) e.fail = e.kind == ErrKind::timeout ? FailKind::timedOut : FailKind::other;
  return e;
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

/// Result of an operation that returns nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)), failed_(true) {}
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovarix
