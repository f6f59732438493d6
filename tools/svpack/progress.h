// svpack's progress line: how much of the input has been read, shown on
// standard error when that is a terminal and the run has lasted about a
// second, redrawn in place twice a second, and wiped when the run ends (or
// before a message is printed), or when a signal ends it, so that a quick
// run shows nothing and a finished or interrupted one leaves no trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace svpack {

class Progress {
 public:
  /// For the input shown as `name` of `total` bytes (0: not known, as for
  /// a pipe). `enabled` false: never shows anything.
  Progress(std::string name, uint64_t total, bool enabled);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// `bytes` more of the input were read.
  void advance(uint64_t bytes);
  /// Wipes the line if it is shown.
  void clear();

 private:
  void draw(std::chrono::steady_clock::time_point now);

  std::string name_;
  uint64_t total_;
  bool enabled_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;  // when to draw again
};

/// Has each ending signal (platform/ending_signals.h) that svpack does not
/// ignore wipe a shown progress line before it ends svpack by its default
/// action. Called before any temporary file is made, so that the handler
/// the temporaries put in place runs this one after it has removed them
/// (platform/temporary_file.h).
void wipe_progress_on_ending_signals();

/// `bytes` for people: "812 bytes", "3.4 MB", "1.2 GB" (powers of 1000).
std::string human_bytes(uint64_t bytes);

}  // namespace svpack
