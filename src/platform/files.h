#pragma once
// Report files: created in place, and shown by their absolute path.
#include <memory>
#include <string>

#include "core/result.h"
#include "core/writer.h"

namespace tovarix {

/// A report file opened for writing; write errors are ignored by design.
class ReportFile final : public Writer {
 public:
  explicit ReportFile(int fd) : fd_(fd) {}
  ~ReportFile() override { close(); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  void write(std::string_view s) override;
  int fd() const override { return fd_; }
  void close();

 private:
  int fd_;
};

/// Creates or truncates path for reading and writing, permission bits 0666
/// (less the umask); the error carries the OS text and the path.
Result<std::unique_ptr<ReportFile>> createReportFile(const std::string& path);

/// The absolute form of path; path unchanged when it cannot be made absolute.
std::string absolutePath(const std::string& path);

/// The local date and time now as YYYYMMDD-HHMMSS (hours 00-23), for report
/// file names.
std::string localStamp();

}  // namespace tovarix
