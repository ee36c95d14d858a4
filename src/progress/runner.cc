#include "progress/runner.h"

#include <algorithm>

#include "core/text.h"
#include "platform/environ.h"
#include "progress/prog_line.h"

namespace tovarix {
namespace {

constexpr std::string_view kUpThree = "\33[3A";
constexpr std::string_view kEraseLine = "\r\33[K";
constexpr std::string_view kEraseBelow = "\r\33[J";
constexpr std::string_view kUpperHalf = "▀";
constexpr std::string_view kLowerHalf = "▄";
constexpr std::string_view kSgrReset = "\33[0m";

bool isEmpty(char pixel) { return pixel == '.'; }

}  // namespace

bool wantTrueColor() {
  std::string v = envValue("COLORTERM");
  return v == "truecolor" || v == "24bit";
}

std::string dogColor(char letter, bool background, bool trueColor) {
  for (const auto& c : dogColors) {
    if (c.letter != letter) continue;
    std::string param(trueColor ? c.trueColor : c.palette256);
    if (background) param[0] = '4';  // 38;... becomes 48;...
    return "\33[" + param + "m";
  }
  return {};
}

std::string dogColor(char letter, bool background) { return dogColor(letter, background, wantTrueColor()); }

std::string dogLine(std::string_view top, std::string_view bottom, bool trueColor) {
  std::string out;
  std::size_t n = std::min(top.size(), bottom.size());
  for (std::size_t i = 0; i < n; ++i) {
    char t = top[i], b = bottom[i];
    if (isEmpty(t) && isEmpty(b)) {
      out.push_back(' ');
    } else if (isEmpty(b)) {
      out.append(dogColor(t, false, trueColor)).append(kUpperHalf).append(kSgrReset);
    } else if (isEmpty(t)) {
      out.append(dogColor(b, false, trueColor)).append(kLowerHalf).append(kSgrReset);
    } else {
      out.append(dogColor(t, false, trueColor)).append(dogColor(b, true, trueColor));
      out.append(kUpperHalf).append(kSgrReset);
    }
  }
  return out;
}

int dogOffset(std::int64_t done, std::int64_t total, int track) {
  if (total < 1) return 0;
  // Counts outside 0..total must not push the dog off the track.
  return static_cast<int>(std::clamp<std::int64_t>(done * track / total, 0, track));
}

std::string dogDrawing(int frame, int offset, std::string_view text, bool redraw, bool trueColor) {
  const auto& rows = dogFrames[static_cast<std::size_t>(frame) % dogFrames.size()];
  std::string out;
  if (redraw) out.append(kUpThree);
  std::string pad(static_cast<std::size_t>(std::max(offset, 0)), ' ');
  for (int r = 0; r < kDogRows; r += 2) {
    out.append(kEraseLine).append(pad).append(dogLine(rows[r], rows[r + 1], trueColor)).append("\n");
  }
  out.append(kEraseLine).append(text);
  return out;
}

std::string dogStatus(std::int64_t done, std::int64_t total, const target& t) {
  return strf("%3lld%%  %s", static_cast<long long>(progPercent(done, total)), progLabel(t).c_str());
}

runner::runner(Writer& out, int track, std::chrono::milliseconds tick)
    : out_(out), track_(track), tick_(tick) {
  out_.write(kHideCursor);
  ticker_ = std::thread([this] { tickLoop(); });
}

runner::~runner() { finish(); }

void runner::update(std::int64_t done, std::int64_t total, std::string text) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  done_ = done;
  total_ = total;
  text_ = std::move(text);
  draw();
}

void runner::finish() {
  if (finished_.exchange(true)) return;
  {
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  // Joined without mu_ so that a tick in the middle of drawing can complete.
  ticker_.join();
  std::lock_guard lock(mu_);
  closed_ = true;
  std::string out;
  if (drawn_) out.append(kUpThree).append(kEraseBelow);
  out.append(kShowCursor);
  out_.write(out);
}

void runner::tickLoop() {
  auto next = Clock::now() + tick_;
  std::unique_lock lock(stopMu_);
  while (!stopCv_.wait_until(lock, next, [this] { return stop_; })) {
    lock.unlock();
    {
      std::lock_guard drawLock(mu_);
      ++frame_;
      draw();
    }
    lock.lock();
    // A slow terminal drops ticks instead of bunching them up.
    next += tick_;
    auto now = Clock::now();
    if (next <= now) next = now + tick_;
  }
}

void runner::draw() {
  // COLORTERM is read on every draw; it does not change while the program runs.
  out_.write(dogDrawing(frame_, dogOffset(done_, total_, track_), text_, drawn_, wantTrueColor()));
  drawn_ = true;
}

std::unique_ptr<runner> startRunner(Writer& out, int cols, std::chrono::milliseconds tick) {
  int track = cols - kTrackMargin;
  if (track < kMinTrack) return nullptr;
  return std::make_unique<runner>(out, std::min(track, kMaxTrack), tick);
}

}  // namespace tovarix
