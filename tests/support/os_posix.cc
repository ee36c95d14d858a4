#include <stdlib.h>

#include "support/os.h"

namespace tovarix::testing {

void setVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetVar(const std::string& name) { ::unsetenv(name.c_str()); }

std::string configHomeVar() { return "XDG_CONFIG_HOME"; }

std::string makeTempDir(std::string tmpl) { return mkdtemp(tmpl.data()) ? tmpl : std::string(); }

}  // namespace tovarix::testing
