#pragma once
// How transport errors are told apart and labelled.
#include <string_view>

#include "core/result.h"

namespace tovarix {

/// True when the error is a time-out: a wait that passed its deadline, a
/// dial that timed out or an expired context. False for cancellation.
bool isTimeout(const Error& e);

/// e with "prefix: " in front of its text, keeping its kind, step and kind of failure.
Error wrapError(std::string_view prefix, const Error& e);

/// The one rule for connections kept between queries: a query that failed on
/// a connection that was already open earns one silent second try on a fresh
/// one (typically the resolver dropped it while idle), unless this was that
/// try, the caller is done, or the failure is not of the kind a dropped
/// connection gives (`dropped`, the protocol's own judgement).
constexpr int kQueryAttempts = 2;
inline bool redialOnce(bool reused, int attempt, bool callerDone, bool dropped) {
  return reused && attempt + 1 < kQueryAttempts && !callerDone && dropped;
}

}  // namespace tovarix
