// Name resolution: DOS paths to host paths, 8.3 names, DOS wildcards, and
// the C library's name helpers (_splitpath, strupr).
#include "platform/dos/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"

namespace dos::detail {
namespace {

// Turns DOS path text into host paths by splitting it into parts and walking them folder by folder
// through the host's listings. The walk in resolve takes drive and parts from parse_path, gets the
// host spelling of a part from find_entry, and drops links that stays_on_drive rejects. Names are
// compared as upper-cased DOS spellings, while host spellings build the result. The drive table is
// read here, not changed, and it supplies the root and current folder a walk starts from.
// host_path and inside_drive rest on resolve; the remaining helpers work on text alone.
bool is_separator(char c) { return c == '\\' || c == '/'; }

// Characters DOS never takes in a name.
bool is_name_char(unsigned char c) {
  // Taking the character as unsigned matters: as a signed value, code page 437 letters from 0x80
  // up would be negative and fail this test.
  if (c < 0x20 || c == 0x7F || c == ' ') return false;
  return std::strchr("\"*+,/:;<=>?[\\]|.", c) == nullptr;
}

// Checks the 8 + 3 shape; `wild` lets * and ? stand in either field.
bool valid_83(std::string_view name, bool wild) {
  if (name.empty() || name == "." || name == "..") return false;
  // The split is at the first dot, and a dot is no name character, so "A.B.C" fails on the dot
  // left in its extension "B.C".
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME." is not a name
  for (std::string_view field : {base, ext})
    for (char c : field)
      if (!is_name_char(static_cast<unsigned char>(c)) && !(wild && (c == '*' || c == '?')))
        return false;
  return true;
}

// The 11-character field form DOS matches in: name padded to 8, extension
// padded to 3, "*" filling the rest of its field with "?".
void to_fields(std::string_view text, char out[11]) {
  std::memset(out, ' ', 11);
  // The dot names go in as they are; split at the dot, "." would leave both fields blank.
  if (text == "." || text == "..") {
    std::memcpy(out, text.data(), text.size());
    return;
  }
  size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto fill = [](std::string_view field, char* into, size_t width) {
    for (size_t i = 0; i < width && i < field.size(); ++i) {
      if (field[i] == '*') {
        std::memset(into + i, '?', width - i);
        return;
      }
      char c = field[i];
      into[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
}

// The folder list is taken by value, so the caller's own stays as it was. An empty name, which
// stands for the root, adds nothing.
std::vector<std::string> joined(std::vector<std::string> dirs, const std::string& name) {
  if (!name.empty()) dirs.push_back(name);
  return dirs;
}

}  // namespace

std::string last_name(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  std::string_view tail = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // With a separator the cut has already removed the drive; only a form such as "C:FOO" still
  // carries it here.
  if (cut == std::string_view::npos && tail.size() >= 2 && tail[1] == ':') tail.remove_prefix(2);
  return std::string(tail);
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool is_valid_pattern(std::string_view name) { return valid_83(name, true); }

bool matches(std::string_view pattern, std::string_view name) {
  char p[11], n[11];
  to_fields(pattern, p);
  to_fields(name, n);
  // Padding takes part in the comparison: "?" accepts a blank, but a blank accepts only a blank.
  // So "*" matches "README" and not "README.TXT", whose extension field is filled.
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

bool parse_path(std::string_view text, DosPath* path) {
  *path = DosPath{};
  if (text.empty()) return false;
  if (text.size() >= 2 && text[1] == ':') {
    char d = text[0];
    if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
    if (d < 'A' || d > 'Z') return false;
    path->drive = d - 'A';
    text.remove_prefix(2);
  }
  // Tested after the drive is removed, so "C:FOO" is relative and "C:\FOO" absolute.
  path->absolute = !text.empty() && is_separator(text.front());
  path->trailing_separator = !text.empty() && is_separator(text.back());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // Leading, trailing and doubled separators give empty pieces, which are dropped; "\" alone
    // therefore yields no parts.
    if (end > start) path->parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool stays_on_drive(const std::string& root, const std::string& path) {
  struct stat info;
  // A failed lstat also returns true, so callers must test for existence themselves. Only the last
  // component is examined here, which is why resolve asks again for each folder it enters.
  if (host().lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
  const std::string target = host().realpath(path);
  return !target.empty() && below(root, target, nullptr);
}

std::string dos_spelling(std::string_view host_name) {
  // The empty string for an unconvertible name is no valid 8.3 name, so is_visible hides such
  // entries.
  return cp437::from_utf8(host_name).value_or(std::string());
}

std::string host_spelling(std::string_view dos_name) { return cp437::to_utf8(dos_name); }

bool is_visible(std::string_view host_name) { return is_valid_name(dos_spelling(host_name)); }

bool visible_entries(const std::string& folder, std::vector<std::string>* names) {
  std::vector<std::string> all;
  if (!host().list(folder, &all)) return false;
  // Cleared only once the listing has succeeded; on failure the caller's vector is left untouched.
  names->clear();
  for (auto& name : all)
    if (is_visible(name)) names->push_back(std::move(name));
  // Sorted by the name DOS shows, so that one of two host spellings of the
  // same DOS name is taken every time, and listings come in a stable order.
  auto shown = [](const std::string& name) { return upper(dos_spelling(name)); };
  std::sort(names->begin(), names->end(), [&](const std::string& a, const std::string& b) {
    std::string ua = shown(a), ub = shown(b);
    // Equal DOS names are ordered by host bytes, so "README" comes before "readme" and is the one
    // that unique keeps below.
    return ua != ub ? ua < ub : a < b;
  });
  // std::unique merges neighbours only, so it depends on the sort above using the same shown name.
  names->erase(std::unique(names->begin(), names->end(),
                           [&](const std::string& a, const std::string& b) {
                             return shown(a) == shown(b);
                           }),
               names->end());
  return true;
}

std::string find_entry(const std::string& folder, std::string_view name) {
  std::vector<std::string> all;
  if (!host().list(folder, &all)) return {};
  const std::string wanted = upper(name), exact = host_spelling(name);
  std::string found;
  for (const auto& entry : all) {
    if (!is_visible(entry) || upper(dos_spelling(entry)) != wanted) continue;
    if (entry == exact) return entry;  // the exact spelling wins
    // Taking the smallest spelling makes the choice independent of listing order and the same as
    // in visible_entries, unless an exact spelling is present.
    if (found.empty() || entry < found) found = entry;
  }
  return found;
}

Lookup resolve(std::string_view text, Resolved* out, bool allow_wildcards) {
  *out = Resolved{};
  DosPath path;
  if (!parse_path(text, &path)) return Lookup::kBadPath;
  DriveTable& table = drives();
  int index = path.drive < 0 ? table.current : path.drive;
  const Drive& drive = table.drives[index];
  if (!drive.exists) return Lookup::kNoDrive;
  out->drive = index;
  // A relative path starts in the current folder of the drive it names, even when that is not the
  // current drive.
  std::vector<std::string> dirs = path.absolute ? std::vector<std::string>{} : drive.cwd;

  struct stat info;
  const size_t n = path.parts.size();
  // Stops before the last part, which may be missing or a pattern. Writing i + 1 < n keeps the
  // unsigned count from wrapping when there are no parts.
  for (size_t i = 0; i + 1 < n; ++i) {
    const std::string& part = path.parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!dirs.empty()) dirs.pop_back();  // ".." stops at the root
      continue;
    }
    if (!is_valid_name(part)) return Lookup::kBadPath;
    std::string spelled = find_entry(host_folder(drive, dirs), part);
    if (spelled.empty()) return Lookup::kNoFolder;
    dirs.push_back(spelled);
    // Checked before the stat below, which follows links and would accept a folder outside the
    // drive.
    if (!stays_on_drive(drive.root, host_folder(drive, dirs))) return Lookup::kNoFolder;
    if (host().stat(host_folder(drive, dirs), &info) != 0 || !S_ISDIR(info.st_mode))
      return Lookup::kNoFolder;
  }

  // Without parts, as in "\" or "C:", the path means the starting folder itself.
  std::string last = n ? path.parts.back() : std::string(".");
  if (last == "." || last == "..") {
    if (last == ".." && !dirs.empty()) dirs.pop_back();
    // The folder is split into parent and name like any other entry: {"A", "B"} becomes dirs {"A"}
    // and name "B". At the root both stay empty.
    if (!dirs.empty()) {
      out->name = dirs.back();
      dirs.pop_back();
    }
    out->exists = out->is_dir = true;
  } else {
    if (!(allow_wildcards ? is_valid_pattern(last) : is_valid_name(last)))
      return Lookup::kBadPath;
    bool wild = last.find_first_of("*?") != std::string::npos;
    // A pattern is not looked up, so exists stays false and name carries the pattern for the
    // caller to match with.
    std::string spelled = wild ? std::string() : find_entry(host_folder(drive, dirs), last);
    // A link that leads off the drive, or nowhere, is not there for DOS;
    // its own spelling is kept, so that a write replaces it (writes.h).
    out->exists =
        !spelled.empty() && stays_on_drive(drive.root, host_folder(drive, joined(dirs, spelled)));
    out->name = spelled.empty() ? host_spelling(last) : spelled;
    if (out->exists) {
      out->is_dir = host().stat(host_folder(drive, joined(dirs, out->name)), &info) == 0 &&
                    S_ISDIR(info.st_mode);
      // "FOO\" is refused when FOO is a file; a name that is not there passes with exists false.
      if (path.trailing_separator && !out->is_dir) return Lookup::kNoFolder;
    }
  }
  out->dirs = dirs;
  out->host = host_folder(drive, joined(dirs, out->name));
  return Lookup::kOk;
}

void set_errno(Lookup result) {
  // The DOS C library knows few error numbers: a bad name, a missing drive
  // and a missing folder are all "no such file or directory".
  if (result != Lookup::kOk) errno = ENOENT;
}

}  // namespace dos::detail

namespace dos {

bool is_valid_name(std::string_view name) { return detail::valid_83(name, false); }

std::string host_path(const char* dos_path) {
  detail::Resolved r;
  // A missing last name still gives a path, so a caller can create it; only null or a failed
  // lookup gives an empty string.
  if (!dos_path || detail::resolve(dos_path, &r) != detail::Lookup::kOk) return {};
  return r.host;
}

bool inside_drive(const char* dos_path, unsigned drive) {
  detail::DriveTable& table = detail::drives();
  struct stat root;
  if (drive < 1 || drive > 26 || !table.drives[drive - 1].exists ||
      host().stat(table.drives[drive - 1].root, &root) != 0)
    return false;
  // The deepest folder of the path that is there.
  detail::DosPath path;
  if (!dos_path || !detail::parse_path(dos_path, &path)) return false;
  std::string folder;
  // Tries ever shorter prefixes until one is a folder: with two parts, keep is 2, 1, then 0, the
  // last being the root or current folder alone.
  for (size_t keep = path.parts.size() + 1; keep-- > 0 && folder.empty();) {
    std::string prefix = path.drive >= 0 ? std::string(1, char('A' + path.drive)) + ":" : "";
    if (path.absolute) prefix += '\\';
    for (size_t i = 0; i < keep; ++i) prefix += (i ? "\\" : "") + path.parts[i];
    detail::Resolved r;
    // An empty prefix becomes "." because parse_path refuses empty text.
    if (detail::resolve(prefix.empty() ? "." : prefix, &r) == detail::Lookup::kOk && r.exists &&
        r.is_dir)
      folder = r.host;
  }
  // It and each of its parents, as the host has them (links resolved).
  const std::string resolved = folder.empty() ? std::string() : host().realpath(folder);
  if (resolved.empty()) return false;
  for (std::string at = resolved;;) {
    struct stat info;
    // Device and inode identify the folder, so the root is recognised however its path is spelled.
    if (host().stat(at, &info) == 0 && info.st_dev == root.st_dev && info.st_ino == root.st_ino)
      return true;
    if (at == "/") return false;
    const size_t slash = at.rfind('/');
    // The parent of "/a" is "/", not an empty string, so the climb reaches the test that ends it.
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

char* strupr(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  // Each output is cut to its _MAX_ size; a null output is skipped.
  auto put = [](char* into, std::string_view text, size_t room) {
    if (!into) return;
    size_t n = std::min(text.size(), room - 1);
    // An absent part is a default string_view with a null data pointer, so memcpy is skipped at
    // length zero.
    if (n) std::memcpy(into, text.data(), n);
    into[n] = '\0';
  };
  std::string_view p = path ? path : "";
  std::string_view d;
  if (p.size() >= 2 && p[1] == ':') {
    d = p.substr(0, 2);
    p.remove_prefix(2);
  }
  size_t slash = p.find_last_of("\\/");
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
  std::string_view rest = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The last dot splits here, and the extension keeps it: "C:\A\B.C.TXT" gives "C:", "\A\", "B.C"
  // and ".TXT".
  size_t dot = rest.rfind('.');
  std::string_view name = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot);
  put(drive, d, _MAX_DRIVE);
  put(dir, folder, _MAX_DIR);
  put(fname, name, _MAX_FNAME);
  put(ext, extension, _MAX_EXT);
}

}  // namespace dos
