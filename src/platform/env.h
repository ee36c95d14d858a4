#pragma once
// What the process learns from the user's environment (variables, preferred
// languages, configuration folder) and the small files it keeps there.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovarix {

/// The value of an environment variable; empty when unset.
std::string getEnv(const std::string& name);

/// The user's preferred interface languages as tags (de-DE, zh-Hant-TW),
/// most preferred first; empty when the system names none.
std::vector<std::string> uiLangs();

/// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else
/// $HOME/.config); empty when neither gives one.
std::string userConfigDir();

/// The user's state folder, for data kept between runs ($XDG_STATE_HOME
/// when absolute, else $HOME/.local/state; %LOCALAPPDATA% on Windows);
/// empty when neither gives one.
std::string userStateDir();

/// Creates dir and any missing parents with the given permission bits
/// (less the umask). Error texts carry the OS message.
Status makeDirs(const std::string& dir, unsigned mode);

/// Writes bytes to path in place, truncating it, creating it with mode
/// (less the umask).
Status writeFileBytes(const std::string& path, std::string_view bytes, unsigned mode);


}  // namespace tovarix
