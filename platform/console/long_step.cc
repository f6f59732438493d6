// Console::LongStep: a thread that follows the terminal's size while the
// program's own thread is busy. Apart from the rest of the console, so
// that only a program that has long steps links a thread.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/console/console.h"

namespace con {

// A thread that brings the terminal up to the model, and so follows its
// size, while the program does not draw.
struct Console::LongStep::Watcher {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

Console::LongStep::LongStep(Console& console) : console_(console) {
  if (!console.holds_terminal()) return;
  watcher_ = std::make_unique<Watcher>();
  // The thread takes no signal: they are the program's thread's to hold
  // and handle (a held one would otherwise act in this thread).
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  watcher_->thread = std::thread([this] {
    Watcher& w = *watcher_;
    std::unique_lock<std::mutex> sleeping(w.lock);
    while (!w.wake.wait_for(sleeping, std::chrono::milliseconds(50), [&] { return w.stop; }))
      console_.catch_up_when_idle();
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Console::LongStep::~LongStep() {
  if (watcher_) {
    {
      std::lock_guard<std::mutex> guard(watcher_->lock);
      watcher_->stop = true;
    }
    watcher_->wake.notify_one();
    watcher_->thread.join();
  }
  console_.drop_typed_ahead();
}

}  // namespace con
