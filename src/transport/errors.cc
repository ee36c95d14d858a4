#include "transport/errors.h"

#include <string>

namespace tovarix {

bool isTimeout(const Error& e) { return e.kind == ErrKind::timeout; }

Error wrapError(std::string_view prefix, const Error& e) {
  Error out = e;
  out.text = std::string(prefix) + ": " + e.text;
  return out;
}

}  // namespace tovarix
