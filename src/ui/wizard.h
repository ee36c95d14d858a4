#pragma once
// The menu that asks what to test and turns the answers into arguments.
#include <functional>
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
/// settings file only through the language menu. hasRoute says whether the
/// machine can reach the internet over IPv6 (v6 true) or IPv4; the menu
/// offers IPv6 only then, and asks it once, after the language.
std::optional<std::vector<std::string>> wizard(ByteSource& in, Writer& out, const list& l, bool firstRun,
                                                 const std::function<bool(bool v6)>& hasRoute);

/// "tovarix" and the arguments, single-quoted where a shell would split or
/// expand them.
std::string commandLine(const std::vector<std::string>& args);

}  // namespace tovarix
