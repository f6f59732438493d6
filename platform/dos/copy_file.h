// One file copied as the interpreter's copy does it. Internal to the layer.
#pragma once

#include <string>

namespace dos::detail {

enum class CopyResult {
  kOk,
  kSameFile,      // the target is the source under its own name: nothing done
  kNoSource,      // the source cannot be opened or read: the target as it was
  kCannotCreate,  // the target cannot be made (errno says why): as it was
  kDiskFull,      // the target's disk is full: the target as it was
  kWriteFailed,   // another write failure: the target as it was
  kInterrupted,   // cut short by an ending signal: the target as it was
};

/// Copies the host file `from` to `to` on the drive whose folder is `root`
/// (overwritten, or appended to when `append`) through the door of every
/// write (writes.h): a link or another name of the source under `to` is
/// replaced by the copy, never written through, and a copy that does not
/// end well leaves `to` as it was. The copy keeps the source's time and
/// permission bits (so a copied program still runs), but is writable by
/// its owner: the read-only attribute is not copied, as with DOS. Ctrl-C
/// or an ending signal that comes during the copy stops it
/// (kInterrupted), then the signal acts.
CopyResult copy_file(const std::string& root, const std::string& from, const std::string& to,
                     bool append);

}  // namespace dos::detail
