#include "cmd/entry.h"

namespace tovarix {

int entry(int, char**) { return 0; }

}  // namespace tovarix
