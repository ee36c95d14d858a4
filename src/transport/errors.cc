#include "transport/errors.h"

#include <string>

namespace tovarix {

bool isTimeout(const Error& e) { return e.kind == ErrKind::timeout; }

Error wrapError(std::string_view prefix, const Error& e) {
  return Err(std::string(prefix) + ": " + e.text, e.kind);
}

}  // namespace tovarix
