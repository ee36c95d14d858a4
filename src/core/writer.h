#pragma once
// Where text goes: standard output, standard error, a file or (in tests) memory.
#include <string>
#include <string_view>

namespace tovarix {

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of s; failures are ignored by design (nobody reports them).
  virtual void write(std::string_view s) = 0;
  /// The OS descriptor behind the writer, or -1 (then it is never a terminal).
  virtual int fd() const { return -1; }
};

/// Writes to an OS descriptor it does not own.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(std::string_view s) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

/// Collects everything in memory.
class StringWriter final : public Writer {
 public:
  void write(std::string_view s) override { text.append(s); }
  std::string text;
};

}  // namespace tovarix
