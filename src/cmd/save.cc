/*
 * Creates a report file, lets the caller's function write into it, and names its full path only
 * after it is closed.
 */
#include "cmd/save.h"

#include <string_view>

#include "core/paint.h"
#include "platform/files.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {
constexpr std::string_view kFullWidthColon = "：";
}  // namespace

void printSaved(Writer& out, const std::string& path) {
  const std::string saved = T("saved");
  // The size test comes first because the subtraction would wrap for a shorter text. A full-width
  // colon brings its own spacing, so no blank is added.
  const bool fullWidth = saved.size() >= kFullWidthColon.size() &&
                         saved.compare(saved.size() - kFullWidthColon.size(), kFullWidthColon.size(), kFullWidthColon) == 0;
  out.write(paint(kGreen, saved) + (fullWidth ? "" : " ") + absolutePath(path) + "\n");
}

int saveFile(Writer& out, Writer& err, const std::string& path, const std::function<void(Writer&)>& fill) {
  auto file = createReportFile(path);
  if (!file) {
    err.write("tovarix: " + file.error().text + "\n");
    return 1;
  }
  ReportFile& f = **file;
  fill(f);
  f.close();
  printSaved(out, path);
  return 0;
}

}  // namespace tovarix
