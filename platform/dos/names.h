// Name resolution: DOS paths to host paths. Internal to the layer.
//
// A DOS path is [X:][\]name\name..., "\" or "/" between names. Each name is
// looked up among the host entries of its folder whose names are valid 8.3
// names, ignoring case (an exact spelling wins over another case); other
// host entries are invisible. ".." stops at the drive's root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos::detail {

struct DosPath {
  int drive = -1;                   // 0 = A:; -1 = none given
  bool absolute = false;            // starts at the root
  std::vector<std::string> parts;   // as typed, empty names dropped
  bool trailing_separator = false;
};

/// False for an empty text or a drive that is not a letter.
bool parse_path(std::string_view text, DosPath* path);

/// A path resolved against the drive table.
struct Resolved {
  int drive = 0;
  std::vector<std::string> dirs;  // host spellings of the folders down to the entry's parent
  std::string name;               // host spelling (of the name as typed when it does not
                                  // exist); empty when the path is the root
  bool exists = false;
  bool is_dir = false;
  std::string host;               // the host path of the entry
};

enum class Lookup {
  kOk,
  kBadPath,     // not a path, or a name that is not a valid 8.3 name
  kNoDrive,     // the drive does not exist
  kNoFolder,    // a folder on the way does not exist
};

/// Resolves every part of `text`; the last may be missing (then `exists` is
/// false and `name` is spelled as given), or a link that leads off the
/// drive or nowhere (then `exists` is false and `name` is the link's).
/// "." and ".." as the last part name the folder itself. `allow_wildcards`
/// lets the last name hold * and ?.
Lookup resolve(std::string_view text, Resolved* out, bool allow_wildcards = false);

/// Host entry names hold DOS names in UTF-8: each code page 437 character
/// of the DOS name as its Unicode character ("\x82" is "é" on the host).
/// The DOS name of a host entry name; empty when the name is not UTF-8 or
/// holds a character that code page 437 lacks.
std::string dos_spelling(std::string_view host_name);
/// The host entry name of a DOS name.
std::string host_spelling(std::string_view dos_name);
/// True when the host entry name stands for a valid 8.3 DOS name: only
/// those entries are visible.
bool is_visible(std::string_view host_name);

/// The host spelling of `name` (a DOS name) in `folder` among the visible
/// entries, or empty.
std::string find_entry(const std::string& folder, std::string_view name);

/// True when the host entry `path` keeps to the drive whose root is `root`:
/// it is no symbolic link, or the link's target, fully resolved, lies under
/// `root`. A link whose target is missing counts as leading out, because a
/// file created through it would appear wherever it points. Entries that
/// lead out are not there for every lookup (a write replaces such a link),
/// so nothing on a drive reaches a host folder outside it.
bool stays_on_drive(const std::string& root, const std::string& path);

/// The visible entries of `folder` (host spellings), sorted by DOS name,
/// one per DOS name; false when it cannot be read.
bool visible_entries(const std::string& folder, std::vector<std::string>* names);

/// The last name of a DOS path as written ("" when it ends in a separator
/// or is only "X:").
std::string last_name(std::string_view path);

/// ASCII upper case, as DOS shows names.
std::string upper(std::string_view text);

/// True when `name` is an 8.3 name in which * and ? may stand.
bool is_valid_pattern(std::string_view name);

/// True when `name` (valid, or "." / "..") matches the DOS wildcard
/// `pattern` as DOS matches them: both taken as 8 + 3 fields, "*" filling
/// the rest of its field with "?", "?" matching any character or none.
bool matches(std::string_view pattern, std::string_view name);

/// Sets errno for a failed lookup, as the C library would.
void set_errno(Lookup result);

}  // namespace dos::detail
