/*
 * Blocks signals in the calling thread from construction to destruction, and can tell in between
 * whether one of them is pending.
 */
#include "platform/held_signals.h"

#include <pthread.h>

HeldSignals::HeldSignals(std::span<const int> signals) {
  sigemptyset(&held_);
  for (int sig : signals) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    if (action.sa_handler != SIG_IGN) sigaddset(&held_, sig);
  }
  // before_ takes the whole old mask, so signals blocked earlier stay blocked after the
  // destructor.
  pthread_sigmask(SIG_BLOCK, &held_, &before_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool HeldSignals::came() const {
  sigset_t pending;
  // Only looks: a pending signal stays pending.
  sigpending(&pending);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&held_, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  return false;
}
