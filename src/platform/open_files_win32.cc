#include "platform/open_files.h"

namespace tovarix {

// Sockets are handles on Windows, bounded by memory rather than a limit
// the process could raise.
long raiseOpenFileLimit() { return -1; }

}  // namespace tovarix
