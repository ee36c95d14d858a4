#pragma once
// The running executable and the file steps that replace it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovarix {

/// Path of the running executable as the OS reports it; an error when the
/// OS cannot tell.
Result<std::string> selfExePath();

/// path with symbolic links resolved; path unchanged when that fails.
std::string resolveLinks(const std::string& path);

/// A failed file step: the OS text with the path, and whether the OS refused
/// for lack of permission (a read-only file system counts as one).
struct fileFailure {
  std::string text;
  bool denied = false;
};
/// nullopt when the step was done.
using FileStep = std::optional<fileFailure>;

/// Creates path afresh (an earlier file or link there is removed first, so
/// nothing is written through a planted link) with permission bits mode
/// (less the umask), writes all of bytes and flushes them to the disk. A
/// write that fails part-way removes the file again.
FileStep writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

/// Renames from to to, replacing to; then flushes the folder's entry.
FileStep renamePath(const std::string& from, const std::string& to);

/// Removes path; a missing file or any failure is ignored.
void removePath(const std::string& path);

/// Whether anything is at path (a symbolic link counts, even a dangling one).
bool pathExists(const std::string& path);

/// Reads one byte from fd, retrying after signals; nullopt at the end of
/// input or on a read error. Used for answers on standard input, where
/// reading ahead would take bytes meant for the next reader.
std::optional<char> readOneByte(int fd);

}  // namespace tovarix
