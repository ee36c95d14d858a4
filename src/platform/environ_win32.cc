#include <cstdlib>

#include "platform/environ.h"
#include "platform/win32_util.h"

namespace tovarix {

// The wide environment holds the values as set; the narrow one is in the
// ANSI code page, which cannot hold every letter.
std::string envValue(std::string_view name) {
  const wchar_t* v = _wgetenv(win32::wide(name).c_str());
  return v ? win32::utf8(v) : std::string();
}

}  // namespace tovarix
