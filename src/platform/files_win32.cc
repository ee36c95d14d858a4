#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/files.h"
#include "platform/win32_util.h"

namespace tovarix {

void ReportFile::write(std::string_view s) {
  if (fd_ < 0) return;
  FdWriter(fd_).write(s);
}

void ReportFile::close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

Result<std::unique_ptr<ReportFile>> createReportFile(const std::string& path) {
  const int fd = ::_wopen(win32::wide(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return Err("open " + path + ": " + std::strerror(errno));
  return std::make_unique<ReportFile>(fd);
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(win32::wide(path)), ec);
  if (ec) return path;
  return win32::utf8(abs.lexically_normal().wstring());
}

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0) return "00000000-000000";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace tovarix
