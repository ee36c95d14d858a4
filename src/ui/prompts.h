#pragma once
// Numbered menu prompts on a plain line-oriented terminal: questions, single
// and multiple choices, and the language menu.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/writer.h"

namespace tovarix {

/// Where menu answers come from: standard input, or a text in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Up to n bytes into buf; 0 at the end of input.
  virtual Result<std::size_t> readSome(char* buf, std::size_t n) = 0;
};

/// Reads an OS descriptor it does not own; blocks until the person answers.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> readSome(char* buf, std::size_t n) override;

 private:
  int fd_;
};

/// Hands out a fixed text, at most `chunk` bytes per read (0: no limit).
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text, std::size_t chunk = 0) : text_(std::move(text)), chunk_(chunk) {}
  Result<std::size_t> readSome(char* buf, std::size_t n) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

/// A buffered reader over a source it does not own; itself a source.
class BufReader final : public ByteSource {
 public:
  static constexpr std::size_t kMenuBuffer = 4096;

  explicit BufReader(ByteSource& src, std::size_t size = kMenuBuffer);
  Result<std::size_t> readSome(char* buf, std::size_t n) override;
  /// Appends one line including its line feed (or up to the end of input) to
  /// out; false when the input has ended or failed before a line feed.
  bool readLine(std::string& out);
  std::size_t capacity() const { return buf_.size(); }

 private:
  bool fill();

  ByteSource& src_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool done_ = false;
};

/// The prompt operations over one reader and one writer (neither owned).
class menu {
 public:
  /// setLang switches the process's language when the language menu is answered.
  menu(BufReader& in, Writer& out, std::function<void(const std::string&)> setLang = {})
      : in_(in), out_(out), setLang_(std::move(setLang)) {}

  /// What `line` read: the trimmed text, and false only when the input ended
  /// (or failed) with nothing left to answer.
  struct lineRead {
    std::string text;
    bool ok = false;
  };
  /// What `pick` read: the chosen item numbers in typed order (empty: back),
  /// and false when the input ended.
  struct picked {
    std::vector<int> nums;
    bool open = false;
  };

  /// An item number painted cyan.
  static std::string key(int n);
  lineRead line();
  /// Prints the title, the numbered items and item 0 (Exit when top, else Back).
  void question(std::string_view title, const std::vector<std::string>& items, bool top);
  /// A single choice 0..count; Enter gives def; -1 when the input ended.
  int ask(int def, int count);
  /// One or more choices 1..count with commas and ranges; asks until valid.
  picked pick(std::string_view prompt, int count);
  /// The language menu: switches the language (through setLang) and saves it;
  /// returns as ask does.
  int chooseLang(bool top);
  /// Prints a menu header: the cyan marker and the bold title.
  void header(std::string_view title);

 private:
  BufReader& in_;
  Writer& out_;
  std::function<void(const std::string&)> setLang_;
};

}  // namespace tovarix
