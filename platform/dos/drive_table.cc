// The drive table: reading the drive map, the current drive, a current
// directory per drive, and the host working folder kept equal to the
// current directory of the current drive.
#include "platform/dos/drive_table.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"
#include "platform/dos/dos_test_support.h"

extern char** environ;

namespace dos::detail {
namespace {

DriveTable table;

char letter(int index) { return char('A' + index); }

// The absolute, symlink-free form of a host folder; empty when it is not
// a folder.
std::string real_folder(const std::string& path) {
  const std::string resolved = path.empty() ? std::string() : host().realpath(path);
  if (resolved.empty()) return {};
  struct stat info;
  if (host().stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return resolved;
}

// Reads the map and finds the current drive and directory.
bool load() {
  table = DriveTable{};
  table.initialised = true;

  std::string start = real_folder(host().getcwd());

  for (int i = 0; i < 26; ++i) {
    Drive& drive = table.drives[i];
    std::string var = std::string("DOSDRIVE_") + letter(i);
    const char* value = std::getenv(var.c_str());
    if (value && *value) {
      drive.root = real_folder(value);
      if (drive.root.empty())
        std::fprintf(stderr, "%s=%s is not a folder: there is no drive %c:\n", var.c_str(),
                     value, letter(i));
    } else if (i == 0) {
      drive.root = start;  // A: is the start folder unless the map says otherwise
    }
    drive.exists = !drive.root.empty();

    const char* free = std::getenv((var + "_FREE").c_str());
    if (free && *free) {
      drive.free = parse_free(free);
      if (!drive.free)
        std::fprintf(stderr,
                     "%s_FREE=%s is not <clusters>,<sectors per cluster>,<bytes per "
                     "sector> (each 0-65535): ignored\n",
                     var.c_str(), free);
    }
  }

  // The current drive is the one whose root holds the working folder most
  // closely; its current directory is the rest of that path, as far as
  // the names in it are visible.
  int best = -1;
  std::vector<std::string> rest;
  for (int i = 0; i < 26 && !start.empty(); ++i) {
    const Drive& drive = table.drives[i];
    std::vector<std::string> names;
    if (!drive.exists || !below(drive.root, start, &names)) continue;
    if (best < 0 || drive.root.size() > table.drives[best].root.size()) {
      best = i;
      rest = names;
    }
  }
  if (best >= 0) {
    std::vector<std::string> visible;
    for (const auto& name : rest) {
      if (!is_visible(name)) break;
      visible.push_back(name);
    }
    if (visible.size() < rest.size())
      std::fprintf(stderr, "the working folder %s has names drive %c: cannot show; "
                           "starting in the nearest folder above them\n",
                   start.c_str(), letter(best));
    table.drives[best].cwd = visible;
    table.current = best;
    if (host().chdir(host_folder(table.drives[best], visible)) == 0) return true;
    table.drives[best].cwd.clear();
    if (host().chdir(table.drives[best].root) == 0) return true;
  }
  if (table.drives[0].exists && host().chdir(table.drives[0].root) == 0) {
    table.current = 0;
    return true;
  }
  std::fprintf(stderr, "the working folder lies on no drive and drive A: cannot be "
                       "entered: set DOSDRIVE_A to an existing folder\n");
  table.usable = false;
  return false;
}

}  // namespace

bool below(const std::string& root, const std::string& folder,
           std::vector<std::string>* names) {
  std::string rest;
  if (root == "/") {
    rest = folder.substr(1);
  } else if (folder == root) {
    rest.clear();
  } else if (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
             folder[root.size()] == '/') {
    rest = folder.substr(root.size() + 1);
  } else {
    return false;
  }
  if (!names) return true;
  names->clear();
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) names->push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

DriveTable& drives() {
  if (!table.initialised) load();
  assert(!table.usable || table.drives[table.current].exists);  // invariant 1
  return table;
}

std::string host_folder(const Drive& drive, const std::vector<std::string>& parts) {
  std::string path = drive.root;
  for (const auto& part : parts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

bool select_drive(int index) {
  DriveTable& t = drives();
  if (index < 0 || index >= 26 || !t.drives[index].exists) return false;
  Drive& drive = t.drives[index];
  if (host().chdir(host_folder(drive, drive.cwd)) != 0) {
    // Its current directory has gone from under us: DOS would fall back
    // to the root.
    if (host().chdir(drive.root) != 0) return false;
    drive.cwd.clear();
  }
  t.current = index;
  return true;
}

bool set_cwd(int index, std::vector<std::string> parts) {
  DriveTable& t = drives();
  Drive& drive = t.drives[index];
  if (index == t.current && host().chdir(host_folder(drive, parts)) != 0) return false;
  drive.cwd = std::move(parts);
  return true;
}

std::optional<FreeOverride> parse_free(const std::string& text) {
  unsigned long values[3];
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    values[i] = std::strtoul(p, &end, 10);
    if (errno != 0 || values[i] > 0xFFFF) return std::nullopt;
    p = end;
    if (i < 2) {
      if (*p != ',') return std::nullopt;
      ++p;
    }
  }
  if (*p != '\0') return std::nullopt;
  return FreeOverride{uint16_t(values[0]), uint16_t(values[1]), uint16_t(values[2])};
}

std::vector<std::string> child_environment() {
  const DriveTable& t = drives();
  std::vector<std::string> env;
  for (char** var = environ; var && *var; ++var) {
    // DOSDRIVE_<L>=... of a drive that exists is replaced below by its
    // folder. One that names no folder passes as it is, so that the child
    // has no such drive either (an A: left out would become the child's
    // start folder). DOSDRIVE_<L>_FREE passes as it is.
    if (std::strncmp(*var, "DOSDRIVE_", 9) == 0 && (*var)[9] >= 'A' && (*var)[9] <= 'Z' &&
        (*var)[10] == '=' && t.drives[(*var)[9] - 'A'].exists)
      continue;
    env.push_back(*var);
  }
  for (int i = 0; i < 26; ++i)
    if (t.drives[i].exists)
      env.push_back(std::string("DOSDRIVE_") + letter(i) + "=" + t.drives[i].root);
  return env;
}

}  // namespace dos::detail

namespace dos {

using namespace detail;

bool init() { return drives().usable; }

void _dos_setdrive(unsigned drive, unsigned* numdrives) {
  if (drive >= 1 && drive <= 26) select_drive(int(drive) - 1);
  if (numdrives) *numdrives = 26;  // DOS reports LASTDRIVE, not the drives that exist
}

void _dos_getdrive(unsigned* drive) {
  if (drive) *drive = unsigned(drives().current + 1);
}

char* getcwd(char* buffer, int size) {
  const DriveTable& t = drives();
  std::string text = std::string(1, char('A' + t.current)) + ":";
  const auto& cwd = t.drives[t.current].cwd;
  if (cwd.empty()) text += '\\';
  for (const auto& part : cwd) text += "\\" + upper(dos_spelling(part));
  if (!buffer || size <= 0 || text.size() + 1 > size_t(size)) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

namespace testing {
void reset() { detail::table = DriveTable{}; }
}  // namespace testing

}  // namespace dos
