#pragma once
// The update check at start: at most one release lookup an hour, then a note
// or an offer; `tovarix --update` asks at once and ends the program.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/writer.h"
#include "updater/fetch.h"

namespace tovarix {

/// Major, minor and patch of "x.y.z"; nullopt for anything else.
std::optional<std::array<std::int64_t, 3>> parseVersion(std::string_view text);
/// True when a is a greater version than b; false when either is no version.
bool newer(std::string_view a, std::string_view b);

/// One answer line from fd, read a byte at a time so nothing after the line
/// feed is taken from the next reader; trimmed. End of input gives "".
std::string readAnswer(int fd);

/// True when an answer to the update offer means yes: empty, beginning with
/// y, or beginning with the first letter of one of the current language's
/// words for yes (updYes), in either case.
bool meansYes(std::string_view answer);

/// True when the arguments only ask for the version, the help or the listing.
bool justLooking(const std::vector<std::string>& args);

/// The latest version on the release server (GET base/v, 2 s, 64 bytes).
Result<std::string> mirrorVersion(std::string_view base);
/// The latest version from a GitHub releases page (HEAD base/latest, 2 s,
/// redirect not followed: the tag is read from its Location).
Result<std::string> githubVersion(std::string_view base);
/// The release server's answer, else the GitHub page's when there is one,
/// else "no release information".
Result<std::string> latestVersion(const releaseSources& src);

/// The last path element of a Location header, as the tag is read from it.
std::string lastPathElement(std::string_view location);

struct checkOutcome {
  int status = 0;
  bool handled = false;  // the program ends now with status
};

/// What a check talks to. The program uses the defaults; tests point it at
/// loopback servers, a copy of an executable and their own streams.
struct updateEnv {
  std::string version;     // the installed version (buildVersion)
  releaseSources sources;  // buildSources()
  std::string exePath;     // empty: the running executable
  int inFd = 0;            // answers to the offer
  Writer* err = nullptr;   // every message; nullptr: standard error
};

/// The update check the program runs first, with the build's own settings.
checkOutcome checkUpdate(const std::vector<std::string>& args);
/// The same with everything it talks to given.
checkOutcome checkUpdate(const std::vector<std::string>& args, const updateEnv& env);

}  // namespace tovarix
