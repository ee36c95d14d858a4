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

/// What the menu learns from the program around it.
struct wizardHooks {
  bool firstRun = false;  // the language was guessed: the menu asks it first
  /// Whether the machine can reach the internet over IPv6 (v6 true) or IPv4;
  /// the menu offers IPv6 only then, and asks it once, after the language.
  std::function<bool(bool v6)> hasRoute;
  /// Switches the process's language when the person picks one.
  std::function<void(const std::string&)> setLang;
};

/// Asks through numbered menus and returns the equivalent command-line
/// arguments (empty for all defaults), or nothing when the person leaves or
/// the input ends. `in` is buffered with BufReader::kMenuBuffer bytes unless
/// it already is a BufReader at least that large. Changes the language and
/// the settings file only through the language menu.
std::optional<std::vector<std::string>> wizard(ByteSource& in, Writer& out, const list& l, const wizardHooks& hooks);

/// "tovarix" and the arguments, single-quoted where a shell would split or
/// expand them.
std::string commandLine(const std::vector<std::string>& args);

}  // namespace tovarix
