#include "core/paint.h"

namespace tovarix {

bool useColor = false;

std::string paint(std::string_view seq, std::string_view text) {
  if (!useColor || text.empty()) return std::string(text);
  std::string out;
  out.reserve(seq.size() + text.size() + kReset.size());
  out.append(seq).append(text).append(kReset);
  return out;
}

}  // namespace tovarix
