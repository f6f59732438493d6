// The drive table: which host folder is the root of each drive, each
// drive's current directory, and the current drive. Internal to the layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dos::detail {

/// A free-space record given by DOSDRIVE_<L>_FREE.
struct FreeOverride {
  uint16_t avail_clusters;
  uint16_t sectors_per_cluster;
  uint16_t bytes_per_sector;
};

struct Drive {
  bool exists = false;
  std::string root;               // absolute host folder, no trailing "/"
  std::vector<std::string> cwd;   // host spellings of the directories below root
  std::optional<FreeOverride> free;
};

// Invariants, checked where the table changes:
// 1. `current` names a drive that exists.
// 2. Every entry of a drive's `cwd` is the host spelling of a directory that
//    existed, under the one before it, when it was entered.
// 3. The process's host working folder is the folder of the current
//    drive's `cwd` (so that started programs run there).
struct DriveTable {
  bool initialised = false;
  bool usable = true;  // false when no drive could be made current at start
  std::array<Drive, 26> drives;
  int current = 0;  // 0 = A:
};

/// The table, read from the environment on first use.
DriveTable& drives();

/// True when the absolute host path `folder` is `root` or lies below it;
/// then `names` (unless null) gets the names that lead from `root` to it.
bool below(const std::string& root, const std::string& folder,
           std::vector<std::string>* names);

/// The host folder of `parts` below a drive's root.
std::string host_folder(const Drive& drive, const std::vector<std::string>& parts);

/// Makes drive `index` (0 = A:) current and moves the host working folder
/// to its current directory. False (nothing changed) when it does not exist
/// or its folder cannot be entered.
bool select_drive(int index);

/// Sets drive `index`'s current directory; when it is the current drive the
/// host working folder follows. False (nothing changed) when the host
/// folder cannot be entered.
bool set_cwd(int index, std::vector<std::string> parts);

/// Parses "<clusters>,<sectors per cluster>,<bytes per sector>", each
/// 0..65535; nothing when the text is not that.
std::optional<FreeOverride> parse_free(const std::string& text);

/// The environment of a started program: the host's, with DOSDRIVE_A ...
/// DOSDRIVE_Z of the drives that exist replaced by their folders (a value
/// that names no folder stays, so the child lacks that drive too).
std::vector<std::string> child_environment();

}  // namespace dos::detail
