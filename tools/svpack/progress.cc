#include "tools/svpack/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/ending_signals.h"

namespace svpack {

namespace {

using Clock = std::chrono::steady_clock;

// Shown once a run has taken this long; redrawn this often.
constexpr auto kFirstShown = std::chrono::milliseconds(1000);
constexpr auto kRedrawn = std::chrono::milliseconds(500);

// The terminal's width, so that the line never wraps (a wrapped line
// could not be redrawn in place).
size_t columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Whether the line is on the terminal: there is one standard error, and a
// signal handler is handed nothing but the signal.
volatile sig_atomic_t g_shown = 0;

constexpr char kWipe[] = "\r\x1b[K";

void wipe() {
  if (!g_shown) return;
  g_shown = 0;
  if (write(STDERR_FILENO, kWipe, sizeof kWipe - 1) < 0) return;
}

// Async-signal-safe: the line wiped, then the signal's default action.
extern "C" void wipe_then_end(int sig) {
  wipe();
  signal(sig, SIG_DFL);
  raise(sig);  // acts once this handler returns
}

}  // namespace

std::string human_bytes(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 999.95 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

Progress::Progress(std::string name, uint64_t total, bool enabled)
    : name_(std::move(name)), total_(total), enabled_(enabled), start_(Clock::now()), next_(start_ + kFirstShown) {}

void Progress::advance(uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + kRedrawn;
  draw(now);
}

void Progress::draw(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = "svpack: " + name_ + ": ";
  if (total_ > 0) {
    uint64_t percent = done_ >= total_ ? 100 : done_ * 100 / total_;
    line += std::to_string(percent) + "% of " + human_bytes(total_);
  } else {
    line += human_bytes(done_) + " read";
  }
  line += ", " + human_bytes(static_cast<uint64_t>(static_cast<double>(done_) / seconds)) + "/s";
  size_t room = columns() - 1;
  if (line.size() > room) line.resize(room);
  line = "\r" + line + "\x1b[K";
  // Marked shown before the write: a signal that comes as soon as the line
  // is on the screen must find it to wipe (a wipe of nothing is harmless).
  g_shown = 1;
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

void Progress::clear() { wipe(); }

void wipe_progress_on_ending_signals() {
  struct sigaction action {};
  action.sa_handler = wipe_then_end;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
}

}  // namespace svpack
