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
