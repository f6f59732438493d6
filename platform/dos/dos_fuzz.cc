// dos_fuzz: command lines and DOS paths from the fuzzer, on two temporary
// drives. Every path the layer resolves must stay inside a drive's folder,
// nothing may be made through a link that leads off a drive, and nothing
// may crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_test_support.h"

namespace fs = std::filesystem;

namespace {

std::string base, a, c;
std::string start;  // libFuzzer's working folder: its corpus paths are relative to it

const char* const kFiles[] = {"SV.SYS", "svgen.exe", "README", "SUB/IMAGE1.TIF",
                              "Long name.txt"};

// A: as every input finds it (a copy or mkdir may have changed it).
void fill_a() {
  for (const auto& entry : fs::directory_iterator(a)) fs::remove_all(entry.path());
  fs::create_directories(a + "/SUB");
  for (const char* name : kFiles) std::ofstream(a + "/" + name) << name;
  // Links that lead off the drive: nothing may be found, made or written
  // through them.
  fs::create_directory_symlink(base + "/outside", a + "/OUT");
  fs::create_symlink(base + "/outside/made.txt", a + "/MADE.TXT");
}

// True while nothing has reached the folder outside the drives.
bool outside_untouched() {
  return fs::is_empty(base + "/outside");
}

void set_up() {
  start = fs::current_path().string();
  char pattern[] = "/tmp/sv-dos-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  base = fs::canonical(pattern).string();
  a = base + "/a";
  c = base + "/c";
  fs::create_directories(a + "/SUB");
  fs::create_directories(c);
  fs::create_directories(base + "/outside");
  fill_a();
  setenv("DOSDRIVE_A", a.c_str(), 1);
  setenv("DOSDRIVE_C", c.c_str(), 1);
  fs::current_path(c);
  dos::testing::reset();
  if (!dos::init()) std::abort();
  dos::set_output([](std::string_view) {});
  std::atexit([] { fs::remove_all(base); });
}

bool inside_a_drive(const std::string& host) {
  auto under = [&](const std::string& root) {
    return host == root || host.compare(0, root.size() + 1, root + "/") == 0;
  };
  return host.empty() || under(a) || under(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (base.empty()) set_up();
  unsigned drives = 0;
  dos::_dos_setdrive(3, &drives);  // back in C:'s folder, as the layer expects
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));

  if (!inside_a_drive(dos::host_path(text.c_str()))) std::abort();
  char drive[dos::_MAX_DRIVE], dir[dos::_MAX_DIR], name[dos::_MAX_FNAME], ext[dos::_MAX_EXT];
  dos::_splitpath(text.c_str(), drive, dir, name, ext);
  dos::is_valid_name(text);
  dos::find_t found;
  for (unsigned rc = dos::_dos_findfirst(text.c_str(), dos::_A_SUBDIR, &found); rc == 0;
       rc = dos::_dos_findnext(&found))
    if (std::strlen(found.name) > 12) std::abort();
  dos::spawnl(dos::P_WAIT, text.c_str(), nullptr);  // nothing on the drives can run
  dos::system(text.c_str());
  dos::chdir(text.c_str());
  dos::mkdir(text.c_str());

  // Back to an empty C: as the current drive, and A: as it was.
  dos::_dos_setdrive(3, &drives);
  dos::chdir("C:\\");
  dos::chdir("A:\\");
  for (const auto& entry : fs::directory_iterator(c)) fs::remove_all(entry.path());
  if (!outside_untouched()) std::abort();
  fill_a();
  // libFuzzer writes new inputs and crashes relative to its own folder.
  fs::current_path(start);
  return 0;
}
