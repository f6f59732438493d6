// One file copied as the interpreter's copy does it. Internal to the layer.
#pragma once

#include <string>

namespace dos::detail {

enum class CopyResult {
  kOk,
  kSameFile,      // source and target are one file: nothing done
  kNoSource,      // the source cannot be opened (target untouched) or read
                  // (the target is removed)
  kCannotCreate,  // the target cannot be created or opened: untouched
  kDiskFull,      // the target's disk is full: the target is removed
  kWriteFailed,   // another write failure: the target is removed
  kInterrupted,   // cut short by an ending signal: the target is removed
};

/// Whether the host entry `path` is a symbolic link.
bool is_link(const std::string& path);

/// Opens the host file `path` for writing as Host::open does with `flags`,
/// but never through a symbolic link: a link under that name is removed
/// and a new file created in its place (nothing it leads to is touched).
int open_for_writing(const std::string& path, int flags, int mode);

/// Copies the host file `from` to `to` (overwritten, or appended to when
/// `append`; a link under that name is replaced, never written through),
/// keeping its time and permission bits (so a copied program still runs),
/// but writable by its owner: the read-only attribute is not copied, as
/// with DOS. Ctrl-C or an ending signal that comes during the
/// copy stops it: the target is removed (kInterrupted), then the signal
/// acts.
CopyResult copy_file(const std::string& from, const std::string& to, bool append);

}  // namespace dos::detail
