#pragma once
// How many files and sockets the process may hold open at once.

namespace tovarix {

/// Raises the process's soft limit on open descriptors to its hard limit, so
/// that a discovery's many sockets in flight fit; returns the limit now in
/// force, or -1 where the system sets none this way (Windows).
long raiseOpenFileLimit();

}  // namespace tovarix
