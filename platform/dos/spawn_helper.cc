// A stand-in for a started program: writes where it runs, what it was
// given and the drive map it sees to $SPAWN_REPORT, then exits with
// $SPAWN_EXIT, or with $SPAWN_PAUSE set waits until a signal ends it.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  const char* report = std::getenv("SPAWN_REPORT");
  if (report) {
    FILE* out = std::fopen(report, "w");
    if (!out) return 99;
    char cwd[PATH_MAX], self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n < 0 ? 0 : n] = '\0';
    std::fprintf(out, "cwd=%s\nexe=%s\nargc=%d\nargv0=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?",
                 self, argc, argc > 0 ? argv[0] : "");
    struct sigaction interrupt {};
    sigaction(SIGINT, nullptr, &interrupt);
    std::fprintf(out, "sigint=%s\n", interrupt.sa_handler == SIG_IGN ? "ignored" : "default");
    for (char** var = environ; *var; ++var)
      if (std::strncmp(*var, "DOSDRIVE_", 9) == 0) std::fprintf(out, "%s\n", *var);
    std::fclose(out);
  }
  if (std::getenv("SPAWN_PAUSE")) pause();
  const char* code = std::getenv("SPAWN_EXIT");
  return code ? std::atoi(code) : 0;
}
