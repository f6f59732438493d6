// A file replaced only when its new content is whole.
//
// The new content goes to a temporary file beside the target (in its
// folder, so that a rename can put it in place) and is renamed over the
// target at the end: the target's name holds the old file or the whole new
// one, never a part. A run that gives up removes the temporary, and so do
// SIGINT, SIGTERM and SIGHUP, which then end the process by their default
// action (a signal the process ignores stays ignored). A handler the
// program installed for them is not called while a temporary exists: were
// it called and returned, the program would go on with its temporary gone.
// Only SIGKILL, or a crash of the machine, leaves the temporary behind.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

/// The folder part of `path`, up to and with its last '/'; empty when it
/// has none (the current directory). The temporary of `path` goes there.
std::string folder_of(const std::string& path);

/// The temporary of one replacement, from create() to commit() or
/// abandon() (the destructor abandons). While it exists it is armed: the
/// fatal signals remove it. One Replacement may be armed at a time in a
/// process, as the signal handler can reach only one process-wide record
/// (replace_file.cc).
class Replacement {
 public:
  enum class Committed {
    kOk,          ///< the target is the new file
    kWriteFailed, ///< closing the temporary failed (a write the system took
                  ///< but could not store): it is removed, the target kept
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
  /// (0666 less the umask); a replacement stays private (0600) until it has
  /// the old file's owner and group (where the system allows) and its mode
  /// bits `replaced->st_mode & kept_bits`. False, with errno set, when the
  /// temporary cannot be made or given those bits (nothing is left), or
  /// when another Replacement is armed (EBUSY). A temporary this one still
  /// has is abandoned first.
  bool create(const std::string& target, std::string_view prefix, const struct stat* replaced,
              mode_t kept_bits);

  /// The temporary's descriptor, -1 when there is none.
  int fd() const { return fd_; }

  /// Closes the temporary and renames it to the target. After a failure
  /// (errno set) the temporary is gone and the target as it was.
  Committed commit();

  /// Closes and removes the temporary, if there is one; errno is kept.
  void abandon();

 private:
  int fd_ = -1;
  std::string target_;
  std::string temp_;  // empty when there is no temporary
};
