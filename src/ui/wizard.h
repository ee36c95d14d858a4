#pragma once
// The menu that asks what to test and turns the answers into arguments.
#include <optional>
#include <string>
#include <vector>

#include "core/writer.h"
#include "roster/list.h"
#include "ui/prompts.h"

namespace tovarix {

/// Asks through numbered menus and returns the equivalent command-line
/// arguments (empty for all defaults), or nothing when the person leaves or
/// the input ends. `in` is buffered with BufReader::kMenuBuffer bytes unless
/// it already is a BufReader at least that large. Changes curLang and the
/// settings file only through the language menu.
std::optional<std::vector<std::string>> wizard(ByteSource& in, Writer& out, const list& l, bool firstRun);

/// "tovarix" and the arguments, single-quoted where a shell would split or
/// expand them.
std::string commandLine(const std::vector<std::string>& args);

}  // namespace tovarix
