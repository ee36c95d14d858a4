#pragma once
// A real terminal for tests: one program in a detached tmux pane on a private
// tmux server. The pane stays after the program ends, so its exit status,
// cursor state and last screen can still be read; every byte the program
// wrote to the terminal is recorded as well.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tovarix::testing {

class TmuxSession {
 public:
  /// True when a tmux binary can be run.
  static bool available();

  /// Opens a cols x rows pane that runs argv with exactly the environment env
  /// ("NAME=value" entries). The program starts only after the recording of
  /// its output is in place. ok() tells whether that worked.
  TmuxSession(int cols, int rows, const std::vector<std::string>& argv, const std::vector<std::string>& env);
  /// Kills the tmux server, and with it the program if it still runs.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool ok() const { return ok_; }
  /// The visible screen as text; with escapes, with the cells' attributes as SGR.
  std::string screen(bool escapes = false) const;
  /// Every byte the program has written to the terminal so far.
  std::string written() const;
  /// Types keys as tmux's send-keys names them ("C-c", "Enter").
  void sendKeys(const std::string& keys) const;
  /// Polls the screen until pred holds or limit has passed; true when it held.
  bool waitForScreen(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit,
                     bool escapes = false) const;
  /// Waits until the program has ended; its exit status, or -1 when it still
  /// runs after limit (or was ended by a signal).
  int waitForExit(std::chrono::milliseconds limit) const;
  /// Whether the terminal shows its cursor (tmux's own view of the pane).
  bool cursorVisible() const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  std::string paneFormat(const std::string& fmt) const;

  std::string dir_;
  std::string socket_;
  std::string log_;
  bool ok_ = false;
};

/// True when every "hide cursor" sequence in bytes is followed later by a
/// "show cursor" sequence.
bool cursorRestored(const std::string& bytes);

}  // namespace tovarix::testing
