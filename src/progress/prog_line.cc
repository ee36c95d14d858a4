#include "progress/prog_line.h"

#include <algorithm>

#include "core/paint.h"
#include "core/text.h"
#include "report/discovery_text.h"
#include "report/shown_name.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

constexpr std::string_view kFull = "━";
constexpr std::string_view kEmptyPlain = "─";
constexpr std::string_view kEraseLine = "\r\33[K";

std::int64_t divisor(std::int64_t total) { return total < 2 ? 1 : total; }

std::string repeat(std::string_view s, std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out.append(s);
  return out;
}

std::string bar(std::int64_t done, std::int64_t total) {
  // A count past the total must not overflow the bar.
  std::int64_t filled = std::clamp<std::int64_t>(done * kBarCells / divisor(total), 0, kBarCells);
  // Without colour the empty part needs its own character to be visible.
  std::string_view empty = useColor ? kFull : kEmptyPlain;
  return paint(kCyan, repeat(kFull, filled)) + paint(kDim, repeat(empty, kBarCells - filled));
}

}  // namespace

std::int64_t progPercent(std::int64_t done, std::int64_t total) { return done * 100 / divisor(total); }

std::string progLabel(const target& t) {
  std::string label = t.r ? shownName(*t.r) : std::string();
  label.append(" ").append(protoName(t.proto));
  return paint(kDim, label);
}

void progLine::update(std::int64_t done, std::int64_t total, const target& t) {
  std::string line = bar(done, total);
  std::string pct = strf("%3lld", static_cast<long long>(progPercent(done, total)));
  std::string label = progLabel(t);
  std::string out;
  out.append("  ").append(line).append(" ").append(pct).append("%  ").append(label);
  draw(out);
}

std::string discoverLabel(const discoverStatus& s) {
  if (s.at == discoverStatus::phase::screen)
    return paint(kDim, T("p_screen", groupDigits(s.screened), groupDigits(s.candidates), groupDigits(s.survivors)));
  return paint(kDim, T("p_race", s.round, groupDigits(s.survivors)));
}

std::int64_t discoverDone(const discoverStatus& s, std::int64_t& total) {
  if (s.at == discoverStatus::phase::screen) {
    total = s.candidates;
    return s.screened;
  }
  total = s.roundCap;
  return s.round;
}

void progLine::discovering(const discoverStatus& s) {
  std::int64_t total = 0;
  const std::int64_t done = discoverDone(s, total);
  std::string out;
  out.append("  ").append(bar(done, total)).append(" ").append(discoverLabel(s));
  draw(out);
}

std::string byteSize(std::int64_t n) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * kKiB;
  if (n < kKiB) return strf("%lld B", static_cast<long long>(n));
  if (n < kMiB) return strf("%lld KiB", static_cast<long long>(n / kKiB));
  return strf("%.1f MiB", static_cast<double>(n) / static_cast<double>(kMiB));
}

std::string downloadLabel(std::int64_t got, std::int64_t total) {
  if (total < 0) return paint(kDim, T("p_download", byteSize(got)));
  return paint(kDim, T("p_download_of", byteSize(got), byteSize(total)));
}

void progLine::downloading(std::int64_t got, std::int64_t total) {
  std::string out;
  // Without a total the bar stays empty: only the count moves.
  out.append("  ").append(bar(total < 0 ? 0 : got, total < 0 ? 1 : total)).append(" ").append(downloadLabel(got, total));
  draw(out);
}

void progLine::draw(const std::string& body) {
  std::lock_guard lock(mu_);
  if (escapes_) {
    w_.write(std::string(kEraseLine).append(body));
    return;
  }
  const std::size_t cols = displayWidth(body);
  std::string out = "\r" + body;
  if (cols < shown_) out.append(shown_ - cols, ' ');
  shown_ = cols;
  w_.write(out);
}

void progLine::clear() {
  std::lock_guard lock(mu_);
  if (escapes_) {
    w_.write(kEraseLine);
    return;
  }
  w_.write("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

}  // namespace tovarix
