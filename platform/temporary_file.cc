// The record of temporary files and the handler that clears it
// (temporary_file.h).
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/ending_signals.h"
#include "platform/held_signals.h"

const TemporaryCalls kHostCalls = {
    [](const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); },
    [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); },
    [](const std::string& path) { return ::unlink(path.c_str()); },
};

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// A slot's tag: a generation and a state in one atomic word, so that the
// handler claims a recorded slot with one compare-and-swap, which fails if
// the slot has changed in any way since the handler read its path.
enum State : uint64_t { kFree, kTaken, kRecorded, kRemoved };
constexpr uint64_t tagged(uint64_t generation, State state) { return generation << 2 | state; }
constexpr uint64_t generation_of(uint64_t t) { return t >> 2; }
constexpr State state_of(uint64_t t) { return State(t & 3); }

}  // namespace

struct TemporarySlot {
  std::atomic<TemporarySlot*> next{nullptr};
  std::atomic<uint64_t> tag{tagged(0, kTaken)};
  char path[PATH_MAX];
};

namespace {

// A handler is given nothing but the signal, so the record is the
// process's; the handler reads it with atomic loads and async-signal-safe
// calls only, and never waits.
//
// Invariants:
// 1. Slots are made, put at the head of g_slots, and never freed or taken
//    out: a handler walking the list never meets a freed one.
// 2. A slot's path is written only while it is kTaken, after the take that
//    gave it a new generation. While it is kRecorded the path names a file
//    this process made and has neither renamed nor removed.
// 3. The handler changes a slot only from kRecorded to kRemoved (it has
//    removed the file); every other change is made by the slot's owner,
//    with g_mutex held.
// 4. g_recorded counts the slots that are kRecorded or kRemoved, and the
//    one being made by create(). While it is above 0, each handled signal
//    that was not ignored before (g_caught) has remove_then_act as its
//    action, and g_before holds the action to put back: the handler is in
//    place before a file exists.
// 5. A signal taken on one thread is not held by another thread that is
//    making a file (HeldSignals holds its own thread only). g_making counts
//    the threads between the check of g_clearing and the file recorded (or
//    not made); a handler counts itself in g_clearing, waits until
//    g_making is 0 (for a bounded time, in case it runs on such a thread),
//    and then reads the record. In sequential consistency either a maker
//    sees g_clearing above 0 and makes nothing, or the handler waits for
//    it and then finds its file; a maker that sees it above 0 once its
//    file is recorded (the wait ran out) removes the file itself. Handlers
//    on two threads at once (two signals) each count themselves, so that
//    one that returns does not let files be made while the other reads.
constexpr int kHandled = int(std::size(kEndingSignals) + std::size(kCrashSignals));
int handled(int i) {
  const int ending = int(std::size(kEndingSignals));
  return i < ending ? kEndingSignals[i] : kCrashSignals[i - ending];
}

std::atomic<TemporarySlot*> g_slots{nullptr};
std::mutex g_mutex;
unsigned g_recorded = 0;
std::atomic<int> g_clearing{0};     // handlers clearing the record
std::atomic<int> g_making{0};       // threads making a file (invariant 5)

// The handler's wait for the threads making a file: long enough for an
// open(2), short enough that a signal still acts promptly.
void wait_for_makers() {
  const struct timespec step = {0, 100000};  // 0.1 ms, up to a second
  for (int i = 0; i < 10000 && g_making.load() > 0; ++i) nanosleep(&step, nullptr);
}
struct sigaction g_before[kHandled];
bool g_caught[kHandled];

void remove_recorded() {
  for (TemporarySlot* slot = g_slots.load(); slot; slot = slot->next.load()) {
    uint64_t t = slot->tag.load();
    if (state_of(t) != kRecorded) continue;
    char path[PATH_MAX];
    std::memcpy(path, slot->path, sizeof path);
    path[sizeof path - 1] = '\0';
    if (slot->tag.compare_exchange_strong(t, tagged(generation_of(t), kRemoved))) unlink(path);
  }
}

// What the signal would have done without the record. True when that was
// the program's own handler, which has returned.
bool act_as_before(int sig, siginfo_t* info, void* context) {
  for (int i = 0; i < kHandled; ++i) {
    if (handled(i) != sig) continue;
    const struct sigaction& before = g_before[i];
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(sig, info, context);
      return true;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(sig);
      return true;
    }
    break;
  }
  // The default action back, and the signal again: it waits until this
  // handler returns and then ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
  return false;
}

extern "C" void remove_then_act(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  g_clearing.fetch_add(1);
  wait_for_makers();
  remove_recorded();
  // The default action ends the process once this returns: the count
  // stays, so that no thread makes a file meanwhile. A program's own
  // handler may let it go on, and make files again.
  if (act_as_before(sig, info, context)) g_clearing.fetch_sub(1);
  errno = saved_errno;
}

// With g_mutex held; the first recorded file puts the handler in place.
void count_in() {
  if (g_recorded++ > 0) return;
  struct sigaction ours {};
  ours.sa_sigaction = remove_then_act;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&ours.sa_mask, sig);
  for (int i = 0; i < kHandled; ++i) {
    sigaction(handled(i), nullptr, &g_before[i]);
    g_caught[i] = g_before[i].sa_handler != SIG_IGN;
    if (g_caught[i]) sigaction(handled(i), &ours, nullptr);
  }
}

// With g_mutex held; the last one puts the program's actions back.
void count_out() {
  if (--g_recorded > 0) return;
  for (int i = 0; i < kHandled; ++i)
    if (g_caught[i]) sigaction(handled(i), &g_before[i], nullptr);
}

// With g_mutex held: a free slot, or a new one; null when there is no
// memory for one.
TemporarySlot* take_slot() {
  for (TemporarySlot* slot = g_slots.load(); slot; slot = slot->next.load()) {
    const uint64_t t = slot->tag.load();
    if (state_of(t) != kFree) continue;
    slot->tag.store(tagged(generation_of(t) + 1, kTaken));
    return slot;
  }
  auto* slot = new (std::nothrow) TemporarySlot;
  if (!slot) return nullptr;
  slot->next.store(g_slots.load());
  g_slots.store(slot);
  return slot;
}

void free_slot(TemporarySlot* slot) {
  slot->tag.store(tagged(generation_of(slot->tag.load()), kFree));
}

}  // namespace

int TemporaryFile::create(const std::string& stem, int flags, mode_t mode) {
  remove();
  HeldSignals held(kEndingSignals);
  std::lock_guard<std::mutex> lock(g_mutex);
  TemporarySlot* slot = take_slot();
  if (!slot) {
    errno = ENOMEM;
    return -1;
  }
  count_in();  // invariant 4: the handler first
  g_making.fetch_add(1);
  int fd = -1;
  for (int n = 0; n < 100 && g_clearing.load() == 0; ++n) {
    // The name is written into the slot, which is not yet recorded.
    const int length = n == 0 ? std::snprintf(slot->path, sizeof slot->path, "%s.tmp", stem.c_str())
                              : std::snprintf(slot->path, sizeof slot->path, "%s-%d.tmp", stem.c_str(), n);
    if (length < 0 || size_t(length) >= sizeof slot->path) {
      errno = ENAMETOOLONG;
      break;
    }
    fd = calls_->open(slot->path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd >= 0) {
    uint64_t recorded = tagged(generation_of(slot->tag.load()), kRecorded);
    slot->tag.store(recorded);
    if (g_clearing.load() > 0) {
      // Invariant 5: the handler may have read the record before this
      // slot was in it. The signal ends the process, or the program goes
      // on without this file.
      if (slot->tag.compare_exchange_strong(recorded, tagged(generation_of(recorded), kRemoved)))
        calls_->unlink(slot->path);
      close(fd);
      fd = -1;
      errno = EINTR;
    }
  } else if (g_clearing.load() > 0) {
    errno = EINTR;  // a handler is clearing the record: nothing is made
  }
  g_making.fetch_sub(1);
  if (fd >= 0) {
    slot_ = slot;
    path_ = slot->path;
    return fd;
  }
  const int error = errno;
  count_out();
  free_slot(slot);
  errno = error;
  return -1;
}

int TemporaryFile::rename_to(const std::string& target) {
  if (path_.empty()) {
    errno = ENOENT;
    return -1;
  }
  HeldSignals held(kEndingSignals);
  const int rc = calls_->rename(path_, target);
  const int error = errno;
  if (rc != 0) calls_->unlink(path_);
  forget();
  errno = error;
  return rc;
}

void TemporaryFile::remove() {
  if (path_.empty()) return;
  const int error = errno;
  HeldSignals held(kEndingSignals);
  calls_->unlink(path_);
  forget();
  errno = error;
}

// With the ending signals held, in the stretch of the rename or removal.
void TemporaryFile::forget() {
  std::lock_guard<std::mutex> lock(g_mutex);
  free_slot(slot_);
  count_out();
  slot_ = nullptr;
  path_.clear();
}
