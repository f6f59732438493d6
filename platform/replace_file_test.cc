// A file replaced whole: what the target holds before, after a commit and
// after giving up, the temporary's names and permissions, many at once and
// on many threads, and the ending and crash signals, which remove them;
// and the held signals, which wait.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/ending_signals.h"
#include "platform/folder_test_support.h"
#include "platform/held_signals.h"
#include "tests/support/skip.h"

namespace {

namespace fs = std::filesystem;

constexpr mode_t kAllBits = 07777;

class ReplacementTest : public FolderTest {
 protected:
  // Makes the temporary for `name`, replacing the file there if any.
  bool create(Replacement& r, const std::string& name, mode_t kept_bits = kAllBits) {
    struct stat old {};
    bool exists = stat(path(name).c_str(), &old) == 0;
    return r.create(path(name), "t-", exists ? &old : nullptr, kept_bits);
  }
  static void write(const Replacement& r, const std::string& s) {
    ASSERT_EQ(::write(r.fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  static std::string temp_name() { return "t-" + std::to_string(getpid()) + ".tmp"; }
};

TEST_F(ReplacementTest, TheTargetTakesTheNewContentOnlyOnCommit) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new name");
    if (existed) put("out", "old content, longer than the new");
    std::set<std::string> before = names();
    Replacement r;
    ASSERT_TRUE(create(r, "out"));
    write(r, "new");
    // Meanwhile the content goes to the temporary beside the name.
    std::set<std::string> during = before;
    during.insert(temp_name());
    EXPECT_EQ(names(), during);
    EXPECT_EQ(content("out"), existed ? "old content, longer than the new" : "");
    ASSERT_EQ(r.commit(), Replacement::Committed::kOk);
    before.insert("out");
    EXPECT_EQ(names(), before);
    EXPECT_EQ(content("out"), "new");
  }
}

TEST_F(ReplacementTest, WithoutACommitTheOldFileStaysOrNoneIsMade) {
  {
    Replacement r;
    ASSERT_TRUE(create(r, "new"));
    write(r, "half an image");
  }
  EXPECT_FALSE(fs::exists(path("new")));
  put("old", "the old image");
  {
    Replacement r;
    ASSERT_TRUE(create(r, "old"));
    write(r, "half");
    r.abandon();
    EXPECT_EQ(r.fd(), -1);
  }
  EXPECT_EQ(content("old"), "the old image");
  // A rename that fails (a folder in the way) removes the temporary too.
  fs::create_directories(dir_ / "folder" / "inside");
  Replacement r;
  ASSERT_TRUE(r.create(path("folder"), "t-", nullptr, kAllBits));
  EXPECT_EQ(r.commit(), Replacement::Committed::kNotRenamed);
  EXPECT_EQ(names(), (std::set<std::string>{"old", "folder"}));
}

TEST_F(ReplacementTest, ATakenTemporaryNameIsLeftAlone) {
  put(temp_name(), "someone else's");
  Replacement r;
  ASSERT_TRUE(create(r, "out"));
  EXPECT_TRUE(fs::exists(path("t-" + std::to_string(getpid()) + "-1.tmp")));
  write(r, "new");
  ASSERT_EQ(r.commit(), Replacement::Committed::kOk);
  EXPECT_EQ(content(temp_name()), "someone else's");
  EXPECT_EQ(content("out"), "new");
}

TEST_F(ReplacementTest, AnyNumberAtOnce) {
  // Three at once in one folder, two of them for the same target: each has
  // a temporary of its own, and the last commit of a name wins.
  put("a", "old a");
  Replacement first, second, third;
  ASSERT_TRUE(create(first, "a"));
  ASSERT_TRUE(create(second, "b"));
  ASSERT_TRUE(create(third, "a"));
  write(first, "first");
  write(second, "second");
  write(third, "third");
  EXPECT_EQ(names().size(), 4u);
  ASSERT_EQ(third.commit(), Replacement::Committed::kOk);
  second.abandon();
  ASSERT_EQ(first.commit(), Replacement::Committed::kOk);
  EXPECT_EQ(names(), (std::set<std::string>{"a"}));
  EXPECT_EQ(content("a"), "first");
}

TEST_F(ReplacementTest, ManyThreadsReplaceSideBySide) {
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> committed{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "out" + std::to_string(t);
        Replacement r;
        if (!create(r, name)) continue;
        const std::string text = std::to_string(i);
        if (::write(r.fd(), text.data(), text.size()) != ssize_t(text.size())) continue;
        if (r.commit() == Replacement::Committed::kOk) ++committed;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(committed, kThreads * kEach);
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    want.insert("out" + std::to_string(t));
    EXPECT_EQ(content("out" + std::to_string(t)), std::to_string(kEach - 1));
  }
  EXPECT_EQ(names(), want);
}

TEST_F(ReplacementTest, AReplacementKeepsTheOldFilesBits) {
  struct Case {
    mode_t mode, kept_bits, want;
  } cases[] = {
      {0640, kAllBits, 0640}, {0604, kAllBits, 0604}, {0600, kAllBits, 0600},
      {0755, kAllBits, 0755}, {0444, kAllBits, 0444},
      // A caller may drop the set-ID bits, as a write into the file would.
      {04755, kAllBits, 04755}, {04755, 0777, 0755}, {02750, 0777, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " kept " << c.kept_bits);
    put("out", "old");
    ASSERT_EQ(chmod(path("out").c_str(), c.mode), 0);
    Replacement r;
    ASSERT_TRUE(create(r, "out", c.kept_bits));
    write(r, "new");
    ASSERT_EQ(r.commit(), Replacement::Committed::kOk);
    struct stat st {};
    ASSERT_EQ(stat(path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    EXPECT_EQ(content("out"), "new");
  }
  // A new file gets what a plain create gives.
  mode_t mask = umask(0);
  umask(mask);
  Replacement r;
  ASSERT_TRUE(create(r, "fresh"));
  ASSERT_EQ(r.commit(), Replacement::Committed::kOk);
  struct stat st {};
  ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(ReplacementTest, AReplacementKeepsTheOldFilesOwnerWhereAllowed) {
  if (geteuid() != 0) SV_SKIP() << "only root may give a file to another user";
  put("out", "old");
  ASSERT_EQ(chown(path("out").c_str(), 65534, 65534), 0);
  Replacement r;
  ASSERT_TRUE(create(r, "out"));
  ASSERT_EQ(r.commit(), Replacement::Committed::kOk);
  struct stat st {};
  ASSERT_EQ(stat(path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// In a child process without core dumps: `sig` set to be ignored or to
// its default action (the test may run as a background job, which ignores
// SIGINT), then `body`; the child exits with what body returns if it is
// still alive.
template <class Body>
int child_status(int sig, bool ignored, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, ignored ? SIG_IGN : SIG_DFL);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<int> ending_and_crash_signals() {
  std::vector<int> all(std::begin(kEndingSignals), std::end(kEndingSignals));
  all.insert(all.end(), std::begin(kCrashSignals), std::end(kCrashSignals));
  return all;
}

TEST_F(ReplacementTest, AnEndingOrCrashSignalRemovesEveryTemporaryThenActs) {
  for (int sig : ending_and_crash_signals()) {
    SCOPED_TRACE(strsignal(sig));
    // Replaces "out" and makes "new", raising `sig` half-way.
    auto run = [&] {
      Replacement out, fresh;
      if (!create(out, "out") || !create(fresh, "new")) return 3;
      if (::write(out.fd(), "new", 3) != 3) return 4;
      raise(sig);
      return out.commit() == Replacement::Committed::kOk &&
                     fresh.commit() == Replacement::Committed::kOk
                 ? 0
                 : 5;
    };
    put("out", "old");
    int status = child_status(sig, false, run);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(content("out"), "old");
    EXPECT_EQ(names(), std::set<std::string>{"out"});

    // Ignored before the run (nohup, a background job): still ignored.
    int ignored = child_status(sig, true, run);
    ASSERT_TRUE(WIFEXITED(ignored));
    EXPECT_EQ(WEXITSTATUS(ignored), 0);
    EXPECT_EQ(content("out"), "new");
    std::filesystem::remove(path("new"));
  }
}

// ThreadSanitizer delivers a signal that comes from another process at
// points of its own and does not end a process whose handler puts the
// default action back and raises it again; this test needs the real thing.
#if defined(__SANITIZE_THREAD__)
#define SV_REAL_SIGNALS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SV_REAL_SIGNALS 0
#endif
#endif
#ifndef SV_REAL_SIGNALS
#define SV_REAL_SIGNALS 1
#endif

#if SV_REAL_SIGNALS
// A signal taken on one thread while other threads make, write and rename
// their temporaries (holding the ending signals, as the converter's
// workers do): none is left, whatever stretch of its life it was in.
TEST_F(ReplacementTest, ASignalWhileOtherThreadsMakeTemporariesLeavesNone) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::thread> threads;
      {
        HeldSignals held(kEndingSignals);  // the new threads inherit the mask
        for (int t = 0; t < 6; ++t)
          threads.emplace_back([this, t] {
            for (int i = 0;; ++i) {
              Replacement r;
              std::string name = "out" + std::to_string(t) + "-" + std::to_string(i % 50);
              if (r.create(path(name), "t-", nullptr, kAllBits) && ::write(r.fd(), "x", 1) == 1)
                r.commit();
            }
          });
      }
      (void)!::write(ready[1], "r", 1);
      for (;;) pause();  // the signal comes to this thread
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    usleep(static_cast<useconds_t>(500 + round * 97 % 3000));
    kill(pid, SIGTERM);
    // The child ends by the signal within moments; one that does not is
    // ended, and the test fails.
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
      if (waited == 1000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "SIGTERM did not end the child";
      }
      usleep(10000);
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    for (const std::string& n : names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
}
#endif  // SV_REAL_SIGNALS

volatile sig_atomic_t g_handled = 0;
void note_signal(int sig) { g_handled = sig; }

// A handler of the program's runs after the temporaries are gone; the run
// then finds its temporary removed and keeps the old file. Once no
// temporary is left, the program's own action is in place again.
TEST_F(ReplacementTest, TheProgramsHandlerRunsAfterTheTemporariesGo) {
  put("out", "old");
  int status = child_status(SIGTERM, false, [&] {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    Replacement r;
    if (!create(r, "out") || ::write(r.fd(), "new", 3) != 3) return 3;
    raise(SIGTERM);
    if (g_handled != SIGTERM || names() != std::set<std::string>{"out"}) return 4;
    if (r.commit() != Replacement::Committed::kNotRenamed || errno != ENOENT) return 5;
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    return now.sa_handler == note_signal ? 0 : 6;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(content("out"), "old");
}

TEST(HeldSignals, ASignalWaitsForTheEndOfTheScope) {
  constexpr int kHeld[] = {SIGTERM, SIGQUIT};
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "default action");
    int status = child_status(SIGTERM, ignored, [&] {
      {
        HeldSignals held(kHeld);
        if (held.came()) return 3;
        raise(SIGTERM);
        // An ignored signal is not held, so nothing waits.
        if (held.came() == ignored) return 4;
      }
      return 0;
    });
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
  }
}

}  // namespace
