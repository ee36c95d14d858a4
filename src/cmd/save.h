#pragma once
// Report files in the current folder, and the line that says where one went.
#include <functional>
#include <string>

#include "core/writer.h"

namespace tovarix {

/// "Saved: /the/path", the colon as the language writes it.
void printSaved(Writer& out, const std::string& path);

/// Makes the file at path, lets fill write it and says where it went;
/// returns the exit status: 1 when the file could not be made (said on err).
int saveFile(Writer& out, Writer& err, const std::string& path, const std::function<void(Writer&)>& fill);

}  // namespace tovarix
