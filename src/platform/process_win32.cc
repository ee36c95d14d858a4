#include "platform/process.h"
#include "platform/win32_util.h"

#include <shellapi.h>

namespace tovarix {

// argv holds the arguments in the ANSI code page, which loses letters it
// lacks; the wide command line has them all.
std::vector<std::string> programArgs(int argc, char** argv) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(win32::utf8(w[i]));
  LocalFree(w);
  return args;
}

}  // namespace tovarix
