#pragma once
// The plain one-line progress display on standard error.
#include <cstdint>
#include <mutex>
#include <string>

#include "bench/discover.h"
#include "core/writer.h"
#include "roster/target.h"

namespace tovarix {

/// Cells in the bar.
inline constexpr std::int64_t kBarCells = 24;

/// Percentage done of total (a total below 2 counts as 1), truncated.
std::int64_t progPercent(std::int64_t done, std::int64_t total);

/// Resolver name, a space and the protocol's display name, painted dim.
std::string progLabel(const target& t);

/// A discovery's phase in words: candidates screened and answered, or the
/// race's round and who is left; painted dim.
std::string discoverLabel(const discoverStatus& s);

/// How far a discovery is, as done of total for a bar: candidates screened
/// while screening, race rounds of the sample cap while racing.
std::int64_t discoverDone(const discoverStatus& s, std::int64_t& total);

/// A download's size in words: "512 KiB", "3.4 MiB"; bytes below a KiB.
std::string byteSize(std::int64_t n);

/// A download in words: bytes so far, and of the whole when total >= 0; painted dim.
std::string downloadLabel(std::int64_t got, std::int64_t total);

/// One progress line, rewritten in place on every update. Safe to update from
/// many threads at once: every line is written whole, in one write.
class progLine {
 public:
  /// Writes to w, which must outlive the line. Without escapes (a console
  /// that refused virtual-terminal processing) a shorter line is padded with
  /// spaces over the longer one before it instead of erasing to the end.
  explicit progLine(Writer& w, bool escapes = true) : w_(w), escapes_(escapes) {}

  /// Redraws the line for done of total, labelled with the target just measured.
  void update(std::int64_t done, std::int64_t total, const target& t);
  /// Redraws the line for a discovery's status.
  void discovering(const discoverStatus& s);
  /// Redraws the line for a download: got bytes of total (-1: not known).
  void downloading(std::int64_t got, std::int64_t total);
  /// Erases the line; no line break.
  void clear();

 private:
  // Writes body as the whole line, under mu_.
  void draw(const std::string& body);

  std::mutex mu_;
  Writer& w_;
  const bool escapes_;
  std::size_t shown_ = 0;  // columns on screen now, for the plain erase
};

}  // namespace tovarix
