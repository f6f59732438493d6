// A file replaced only when its new content is whole.
//
// The new content goes to a temporary file beside the target (in its
// folder, so that a rename can put it in place) and is renamed over the
// target at the end: the target's name holds the old file or the whole new
// one, never a part. A run that gives up removes the temporary, and so do
// the ending and the crash signals, which then act as they would have
// (temporary_file.h). Only SIGKILL, or a crash of the machine, leaves the
// temporary behind.
//
// A replaced file is durable: the new file is flushed to the disk before
// the rename and the folder after it, so that after a crash of the machine
// the name holds the old file or the new one, not an empty one or none.
// A new name needs no flush (after a crash it may be missing, as any file
// written just before).
//
// Any number of replacements may be under way at once in a process, on
// any threads.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/temporary_file.h"

/// Flushes the folder `folder` (empty: the current one) to the disk, so
/// that a rename in it lasts; false where that fails. errno is kept.
bool flush_folder(const std::string& folder);

/// The temporary of one replacement, from create() to commit() or
/// abandon() (the destructor abandons).
class Replacement {
 public:
  enum class Committed {
    kOk,          ///< the target is the new file
    kWriteFailed, ///< flushing or closing the temporary failed (a write the
                  ///< system took but could not store): it is removed, the
                  ///< target kept
    kNotRenamed,  ///< the rename failed: the temporary is removed, the
                  ///< target kept
  };

  Replacement() = default;
  ~Replacement() { abandon(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  /// Makes the temporary for `target`, in the target's folder, under the
  /// first free name of PREFIX PID ".tmp", PREFIX PID "-1.tmp", ... (PID
  /// the process id; a name that is taken is left alone), open for reading
  /// and writing. `replaced` is the status of the file it replaces, or null
  /// when there is none: a new file gets the permissions of a plain create
  /// (0666 less the umask) and no flush; a replacement stays private (0600)
  /// until it has the old file's owner and group (where the system allows)
  /// and its mode bits `replaced->st_mode & kept_bits`, and is flushed at
  /// commit(). False, with errno set, when the temporary cannot be made or
  /// given those bits (nothing is left). A temporary this one still has is
  /// abandoned first.
  bool create(const std::string& target, std::string_view prefix, const struct stat* replaced,
              mode_t kept_bits);

  /// The temporary's descriptor, -1 when there is none.
  int fd() const { return fd_; }

  /// Flushes the temporary (a replacement), closes it and renames it to
  /// the target, then flushes the folder. After a failure (errno set) the
  /// temporary is gone and the target as it was.
  Committed commit();

  /// Closes and removes the temporary, if there is one; errno is kept.
  void abandon();

 private:
  int fd_ = -1;
  bool durable_ = false;  // it replaces a file: flushed before the rename
  std::string target_;
  TemporaryFile temp_;
};
