#pragma once
// The running dog: a pixel-art dog that crosses the console as the run
// advances, with a status line beneath it, redrawn by a ticker thread.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/writer.h"
#include "roster/target.h"

namespace tovarix {

inline constexpr int kDogRows = 6;
inline constexpr int kDogCols = 16;
/// Columns kept free right of the track: the dog's width plus a margin.
inline constexpr int kTrackMargin = 18;
/// Below this track (a console under 26 columns) there is no dog.
inline constexpr int kMinTrack = 8;
inline constexpr int kMaxTrack = 40;
inline constexpr std::chrono::milliseconds kTickInterval{120};

inline constexpr std::string_view kHideCursor = "\33[?25l";
/// Shows the cursor again; plain bytes, so an interrupt path may write them
/// itself when it cannot reach the runner.
inline constexpr std::string_view kShowCursor = "\33[?25h";

/// Two leg positions of 6 pixel rows by 16 columns; "." is empty, "O" coat,
/// "C" cream, "K" near black. The dog faces right.
inline constexpr std::array<std::array<std::string_view, kDogRows>, 2> dogFrames = {{
    {"...........O..O.", ".OO........OOOOO", "O..OOOOOOOOOKOOC", ".OOOOOOOOOOOCCCK",
     "..OOCCCCCCOOC...", "..O..O....O..O.."},
    {"...........O..O.", ".OO........OOOOO", "O..OOOOOOOOOKOOC", ".OOOOOOOOOOOCCCK",
     "..OOCCCCCCOOC...", "...OO......OO..."},
}};

/// SGR foreground parameters of one colour letter.
struct dogColorEntry {
  char letter;
  std::string_view trueColor;
  std::string_view palette256;
};
inline constexpr std::array<dogColorEntry, 3> dogColors = {{
    {'O', "38;2;226;128;58", "38;5;173"},
    {'C', "38;2;247;228;196", "38;5;223"},
    {'K', "38;2;40;32;28", "38;5;235"},
}};

/// True when COLORTERM says the terminal takes 24-bit colour.
bool wantTrueColor();
/// The SGR sequence for a colour letter as fore- or background; empty for an
/// unknown letter.
std::string dogColor(char letter, bool background, bool trueColor);
/// Same, with the colour depth taken from COLORTERM.
std::string dogColor(char letter, bool background);
/// One line of terminal text from two pixel rows of equal length.
std::string dogLine(std::string_view top, std::string_view bottom, bool trueColor);
/// Columns before the dog for done of total on a track (0 when total < 1).
int dogOffset(std::int64_t done, std::int64_t total, int track);
/// Everything one draw writes: frame `frame` (mod 2) at `offset` with the
/// status text under it; `redraw` first moves up over the previous drawing.
std::string dogDrawing(int frame, int offset, std::string_view text, bool redraw, bool trueColor);

/// Status text under the dog: "%3d%%  %s" of the percentage and the label.
std::string dogStatus(std::int64_t done, std::int64_t total, const target& t);

/// The animation. Created by startRunner; finish() ends it (the destructor
/// finishes a runner that was not finished, so the cursor always comes back).
class runner {
 public:
  runner(Writer& out, int track, std::chrono::milliseconds tick);
  ~runner();
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;

  /// Records new progress and redraws at once. Safe from many threads;
  /// ignored after finish.
  void update(std::int64_t done, std::int64_t total, std::string text);
  /// Stops the ticker, erases the animation and shows the cursor. Later calls
  /// do nothing. Must not be called from the ticker itself.
  void finish();

  int track() const { return track_; }

 private:
  void tickLoop();
  void draw();  // with mu_ held

  std::mutex mu_;  // guards the fields below and every write to out_
  Writer& out_;
  const int track_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::string text_;
  int frame_ = 0;
  bool drawn_ = false;
  bool closed_ = false;

  // The ticker's own stop signal; never held together with mu_.
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  const std::chrono::milliseconds tick_;
  std::atomic<bool> finished_{false};
  std::thread ticker_;
};

/// Hides the cursor and starts the animation on out for a console of cols
/// columns (0 when unknown). None, with nothing written, when cols < 26.
/// The tick period is for tests; the display uses kTickInterval.
std::unique_ptr<runner> startRunner(Writer& out, int cols,
                                    std::chrono::milliseconds tick = kTickInterval);

}  // namespace tovarix
