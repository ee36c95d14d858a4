#pragma once
// The few OS calls the portable test helpers need, one file per OS beside it.
#include <string>

namespace tovarix::testing {

/// Sets an environment variable of this process (an empty value may unset it
/// where the OS keeps no empty variables).
void setVar(const std::string& name, const std::string& value);
void unsetVar(const std::string& name);

/// The environment variable that moves the user's configuration folder.
std::string configHomeVar();

/// Creates a fresh folder from a template ending in XXXXXX; empty on failure.
std::string makeTempDir(std::string tmpl);

}  // namespace tovarix::testing
