#pragma once
// Errors are values: a Result holds either a value or an Error with its text.
// Shaped like std::expected so it can be swapped for it later.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tovarix {

/// What kind of failure an error is, where callers need to tell (isTimeout).
enum class ErrKind { other, timeout, canceled };

/// The step of an exchange at which a failure happened.
enum class FailStep : std::uint8_t { none, lookup, connect, tls, http, query };
/// What went wrong there.
enum class FailKind : std::uint8_t {
  none, noRoute, timedOut, refused, reset, closed, certUntrusted, certName, tlsAlert, tlsOther, alpn, httpStatus, quicError, replyRejected, other,
};

/// An error: its text as shown to a person, unchanged as it is passed up.
struct Error {
  std::string text;
  ErrKind kind = ErrKind::other;
  const std::string& message() const { return text; }
};

/// Unexpected-like wrapper so `return Err("...")` reads naturally.
inline Error Err(std::string text, ErrKind kind = ErrKind::other) { return Error{std::move(text), kind}; }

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
