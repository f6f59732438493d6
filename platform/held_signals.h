// Signals held back for the length of a scope.
#pragma once

#include <signal.h>

#include <span>

/// While it lives, those of `signals` that the process does not ignore wait
/// (blocked in the calling thread); at its end the thread's mask is put
/// back as it was, so a signal that came meanwhile acts then, as it would
/// have. An ignored signal is not held: held, Linux would keep it pending,
/// and came() would see a signal that does nothing.
///
/// The mask is the calling thread's: a process-directed signal finds
/// another thread that does not block it. A program with several threads
/// starts them inside a HeldSignals (a new thread inherits the mask) or
/// blocks the signals in them.
class HeldSignals {
 public:
  explicit HeldSignals(std::span<const int> signals);
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  /// Whether one of the held signals has come and waits for the end of
  /// this scope.
  bool came() const;

 private:
  sigset_t held_;
  sigset_t before_;
};
