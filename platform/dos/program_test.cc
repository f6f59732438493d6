// Program start: which file runs, where, with what, and what comes back.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/dos/drives_test_support.h"

namespace {

using dos_test::Drives;
namespace fs = std::filesystem;

class DosSpawn : public Drives {
 protected:
  void SetUp() override {
    Drives::SetUp();
    report = base + "/report.txt";
    setenv("SPAWN_REPORT", report.c_str(), 1);
    setenv("SPAWN_EXIT", "0", 1);
  }
  void TearDown() override {
    unsetenv("SPAWN_REPORT");
    unsetenv("SPAWN_EXIT");
    Drives::TearDown();
  }
  // The helper program copied to `path`, runnable.
  static void install(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(SPAWN_HELPER, path, fs::copy_options::overwrite_existing);
  }
  std::string reported(const std::string& key) {
    std::istringstream in(read(report));
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "(none)";
  }
  std::string report;
};

TEST_F(DosSpawn, ComBeforeExeInTheCurrentDirectoryOnly) {
  struct Case {
    std::vector<std::string> files;  // under C:
    const char* name;
    std::string runs;  // empty: cannot start
  };
  const Case cases[] = {
      {{"svgen.com", "svgen.exe"}, "svgen", "svgen.com"},
      {{"SVGEN.EXE"}, "svgen", "SVGEN.EXE"},
      {{"svgen.com", "svgen.exe"}, "svgen.exe", "svgen.exe"},
      {{"scrcfg.exe"}, "SCRCFG.EXE", "scrcfg.exe"},
      {{"sub/svgen.exe"}, "svgen", ""},        // never looked for elsewhere
      {{"svgen"}, "svgen", ""},                // the bare name is not a DOS program
      {{}, "svgen", ""},
  };
  for (const Case& k : cases) {
    fs::remove_all(c);
    fs::create_directories(c);
    fs::remove(report);
    for (const auto& f : k.files) install(c + "/" + f);
    int rc = dos::spawnl(dos::P_WAIT, k.name, nullptr);
    if (k.runs.empty()) {
      EXPECT_EQ(rc, -1) << k.name;
      EXPECT_FALSE(fs::exists(report)) << k.name;
    } else {
      EXPECT_EQ(rc, 0) << k.name;
      EXPECT_EQ(reported("exe"), c + "/" + k.runs) << k.name;
    }
  }
}

TEST_F(DosSpawn, ChildRunsInTheCurrentDirectoryWithTheMapAndAnEmptyCommandLine) {
  setenv("DOSDRIVE_C_FREE", "500,4,512", 1);
  install(c + "/solvane/scrcfg.exe");
  ASSERT_EQ(dos::chdir("\\SOLVANE"), 0);
  // A: was not in the environment: the child is told where it is.
  unsetenv("DOSDRIVE_A");
  setenv("SPAWN_EXIT", "42", 1);
  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "scrcfg.exe", nullptr), 42);
  EXPECT_EQ(reported("cwd"), c + "/solvane");
  EXPECT_EQ(reported("argc"), "1");
  EXPECT_EQ(reported("argv0"), "SCRCFG.EXE");
  EXPECT_EQ(reported("DOSDRIVE_A"), a);
  EXPECT_EQ(reported("DOSDRIVE_C"), c);
  EXPECT_EQ(reported("DOSDRIVE_C_FREE"), "500,4,512");

  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "scrcfg", "scrcfg", "-x", "y", nullptr), 42);
  EXPECT_EQ(reported("argc"), "1");  // only arg0 goes on
  EXPECT_EQ(reported("argv0"), "scrcfg");
}

// A drive the map names but that does not exist does not exist for the
// child either: A: does not turn into the child's start folder.
TEST_F(DosSpawn, ADriveThatIsNotThereIsNotThereForTheChild) {
  const std::string missing = base + "/missing";
  setenv("DOSDRIVE_A", missing.c_str(), 1);
  start_in(c);
  install(c + "/scrcfg.exe");
  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "scrcfg", nullptr), 0);
  EXPECT_EQ(reported("DOSDRIVE_A"), missing);
  EXPECT_EQ(reported("DOSDRIVE_C"), c);
}

TEST_F(DosSpawn, TheChildGetsTheInterruptWhileTheParentWaits) {
  install(c + "/svgen.exe");
  struct sigaction ignore {}, before {}, after {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &before);
  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "svgen", nullptr), 0);
  EXPECT_EQ(reported("sigint"), "default");
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // the parent's own choice is back
}

volatile sig_atomic_t g_taken = 0;

// SIGTERM to the waiting program (as a closing terminal or a time limit
// sends it) reaches the child, and the parent takes it once the child has
// ended, not before.
TEST_F(DosSpawn, AnEndingSignalIsPassedOnAndTakenAfterTheChild) {
  install(c + "/svgen.exe");
  setenv("SPAWN_PAUSE", "1", 1);
  struct sigaction record {}, before {};
  record.sa_handler = [](int sig) { g_taken = sig; };
  sigemptyset(&record.sa_mask);
  sigaction(SIGTERM, &record, &before);
  g_taken = 0;
  std::thread sender([this] {
    while (!fs::exists(report)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(getpid(), SIGTERM);
  });
  const int status = dos::spawnl(dos::P_WAIT, "svgen", nullptr);
  sender.join();
  unsetenv("SPAWN_PAUSE");
  EXPECT_EQ(status, 128 + SIGTERM);  // the child ended by it
  EXPECT_EQ(g_taken, SIGTERM);       // and the parent's own handler ran after
  struct sigaction after {};
  sigaction(SIGTERM, &before, &after);
  EXPECT_EQ(after.sa_handler, record.sa_handler);  // the parent's handler is back
}

TEST_F(DosSpawn, FilesThatCannotStart) {
  // Commands without a "#!" line: a shell would run them, the host's exec
  // does not, and no shell is asked.
  write(c + "/TEXT.EXE", "echo ran > ran.txt\n");
  fs::permissions(c + "/TEXT.EXE", fs::perms::owner_exec, fs::perm_options::add);
  write(c + "/PLAIN.EXE", "");
  install(c + "/NOEXEC.EXE");
  fs::permissions(c + "/NOEXEC.EXE", fs::perms::all, fs::perm_options::remove);
  fs::permissions(c + "/NOEXEC.EXE", fs::perms::owner_read, fs::perm_options::add);
  fs::create_directories(c + "/DIR.EXE");
  for (const char* name : {"TEXT", "PLAIN", "NOEXEC", "DIR", "BAD NAME", ""})
    EXPECT_EQ(dos::spawnl(dos::P_WAIT, name, nullptr), -1) << name;
  EXPECT_EQ(dos::spawnl(1, "TEXT.EXE", nullptr), -1);  // only P_WAIT is known
  EXPECT_FALSE(fs::exists(c + "/ran.txt"));
}

struct NoStartHost : dos::Host {
  int spawn(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
            const std::string&) override {
    errno = ENOMEM;
    return -1;
  }
};

TEST_F(DosSpawn, AStartTheHostRefusesIsMinusOne) {
  install(c + "/svgen.exe");
  NoStartHost host;
  dos::set_host(&host);
  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "svgen", nullptr), -1);
  EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
