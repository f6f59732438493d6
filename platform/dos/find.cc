// Find-first and find-next: the entries of one folder that match a DOS
// wildcard and an attribute mask.
//
// A search is taken whole at find-first (the matching entries, sorted by
// name) and kept in a small ring of slots; the caller's find_t holds the
// slot number and a generation in `reserved`, so a stale or foreign record
// is told apart and answered "no more files" instead of being trusted.
#include <ctime>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/find_entries.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"

namespace dos {

using namespace detail;

namespace {

constexpr unsigned kFileNotFound = 2, kNoMoreFiles = 18;
constexpr char kMagic[4] = {'S', 'V', 'F', 'F'};

struct Search {
  uint32_t generation = 0;
  std::vector<find_t> entries;
  size_t next = 0;
};

// Searches left unfinished by their caller are dropped oldest first.
constexpr size_t kSlots = 32;
Search slots[kSlots];
uint32_t generation = 0;
size_t next_slot = 0;

uint16_t dos_date(const std::tm& t) {
  int year = t.tm_year + 1900;
  if (year < 1980) return (0 << 9) | (1 << 5) | 1;  // DOS dates start in 1980
  if (year > 2107) return uint16_t((127 << 9) | (12 << 5) | 31);
  return uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint16_t dos_time(const std::tm& t) {
  return uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

find_t describe(const std::string& name, const struct stat& info) {
  find_t f{};
  bool dir = S_ISDIR(info.st_mode);
  f.attrib = dir ? _A_SUBDIR : _A_ARCH;
  if (!(info.st_mode & S_IWUSR)) f.attrib |= _A_RDONLY;
  std::tm local{};
  time_t when = info.st_mtime;
  localtime_r(&when, &local);
  f.wr_date = dos_date(local);
  f.wr_time = local.tm_year + 1900 < 1980 ? 0 : dos_time(local);
  f.size = dir ? 0 : (info.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(info.st_size));
  std::string shown = upper(name == "." || name == ".." ? name : dos_spelling(name));
  std::memcpy(f.name, shown.c_str(), std::min(shown.size(), sizeof f.name - 1));
  return f;
}

unsigned deliver(Search& search, find_t* found) {
  if (search.next >= search.entries.size()) {
    search = Search{};
    return kNoMoreFiles;
  }
  char reserved[sizeof found->reserved];
  std::memcpy(reserved, found->reserved, sizeof reserved);
  *found = search.entries[search.next++];
  std::memcpy(found->reserved, reserved, sizeof reserved);
  return 0;
}

}  // namespace

namespace detail {

unsigned find_entries(std::string_view path, unsigned attributes, std::vector<Match>* out) {
  out->clear();
  DosPath parsed;
  if (!parse_path(path, &parsed) || parsed.parts.empty() || parsed.trailing_separator)
    return kFileNotFound;
  Resolved r;
  if (resolve(path, &r, true) != Lookup::kOk) return kFileNotFound;
  const Drive& drive = drives().drives[r.drive];
  const std::string folder = host_folder(drive, r.dirs);
  // "." and ".." as the last part name the folder itself, not a pattern.
  const std::string pattern = parsed.parts.back() == "." || parsed.parts.back() == ".."
                                  ? std::string()
                                  : parsed.parts.back();
  std::vector<std::string> names;
  if (pattern.empty()) {
    // The folder itself, found as a directory; the root is no entry.
    struct stat info;
    if (r.name.empty() || !(attributes & _A_SUBDIR) || host().stat(r.host, &info) != 0)
      return kNoMoreFiles;
    out->push_back({r.name, r.host, describe(r.name, info)});
    return 0;
  }
  if (!visible_entries(folder, &names)) return kFileNotFound;
  if (!r.dirs.empty() && (attributes & _A_SUBDIR)) {
    // Below the root DOS lists "." and ".." first.
    for (const char* dot : {".", ".."}) {
      struct stat info;
      std::string host_dot = folder + "/" + dot;
      if (matches(pattern, dot) && host().stat(host_dot, &info) == 0)
        out->push_back({dot, host_dot, describe(dot, info)});
    }
  }
  for (const auto& name : names) {
    if (!matches(pattern, dos_spelling(name))) continue;
    struct stat info;
    std::string host_name = folder + "/" + name;
    if (!stays_on_drive(drive.root, host_name)) continue;
    if (host().stat(host_name, &info) != 0) continue;
    bool dir = S_ISDIR(info.st_mode);
    if (!dir && !S_ISREG(info.st_mode)) continue;  // devices, sockets: not DOS files
    if (dir && !(attributes & _A_SUBDIR)) continue;
    out->push_back({name, host_name, describe(name, info)});
  }
  return out->empty() ? kNoMoreFiles : 0;
}

}  // namespace detail

unsigned _dos_findfirst(const char* path, unsigned attributes, find_t* found) {
  if (!path || !found) return kFileNotFound;
  std::vector<Match> matched;
  unsigned rc = find_entries(path, attributes, &matched);
  if (rc != 0) return rc;

  size_t index = next_slot;
  next_slot = (next_slot + 1) % kSlots;
  Search& search = slots[index];
  search = Search{};
  search.generation = ++generation;
  for (auto& m : matched) search.entries.push_back(m.record);

  std::memset(found->reserved, 0, sizeof found->reserved);
  std::memcpy(found->reserved, kMagic, 4);
  uint32_t slot32 = uint32_t(index);
  std::memcpy(found->reserved + 4, &slot32, 4);
  std::memcpy(found->reserved + 8, &search.generation, 4);
  return deliver(search, found);
}

unsigned _dos_findnext(find_t* found) {
  if (!found || std::memcmp(found->reserved, kMagic, 4) != 0) return kNoMoreFiles;
  uint32_t index, gen;
  std::memcpy(&index, found->reserved + 4, 4);
  std::memcpy(&gen, found->reserved + 8, 4);
  if (index >= kSlots || slots[index].generation != gen || gen == 0) return kNoMoreFiles;
  return deliver(slots[index], found);
}

}  // namespace dos
