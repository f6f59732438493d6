// Temporary files on a record of the process that the ending and the crash
// signals clear before they act.
//
// A file written under a temporary name beside its target (replace_file.h,
// the DOS layer's writes) is on the record from its creation to its rename
// or removal. A signal of kEndingSignals or kCrashSignals
// (ending_signals.h) that comes meanwhile removes every file on the record
// and then acts as it would have: the handler that was there before runs,
// or the default action ends the process (with a core dump where that is
// the default). A signal the process ignores stays ignored. Only SIGKILL,
// or a crash of the machine, leaves a temporary behind.
//
// Any number of temporaries may be on the record at once, made and renamed
// by any threads. The handler is in place while at least one is on the
// record; when the last one goes, the actions the program had are put
// back, so a program sets its own actions for these signals while it has
// no temporary. The handler removes files with unlink(2) whatever calls
// made them.
#pragma once

#include <sys/types.h>

#include <string>

/// The calls a temporary is made, renamed and removed with: the host's, or
/// a seam of the caller's (the DOS layer's Host).
struct TemporaryCalls {
  int (*open)(const std::string& path, int flags, mode_t mode);
  int (*rename)(const std::string& from, const std::string& to);
  int (*unlink)(const std::string& path);
};

/// open(2), rename(2) and unlink(2).
extern const TemporaryCalls kHostCalls;

/// The folder part of `path`, up to and with its last '/'; empty when it
/// has none (the current directory). A temporary for `path` goes there.
std::string folder_of(const std::string& path);

struct TemporarySlot;  // a file's place on the record (temporary_file.cc)

class TemporaryFile {
 public:
  explicit TemporaryFile(const TemporaryCalls& calls = kHostCalls) : calls_(&calls) {}
  /// Removes the file if it is still there.
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  /// Makes the file under the first free name of STEM ".tmp", STEM
  /// "-1.tmp", ..., STEM "-99.tmp" (a name that is taken is left alone),
  /// opened with `flags` | O_CREAT | O_EXCL | O_CLOEXEC and `mode` (less the
  /// umask), and puts it on the record. The ending signals wait meanwhile,
  /// so that none finds the file made and not recorded. A file this one
  /// still has is removed first. Returns the descriptor, which the caller
  /// owns and closes, or -1 with errno (EEXIST when every name is taken).
  int create(const std::string& stem, int flags, mode_t mode);

  /// Gives the file the name `target` and takes it off the record; a
  /// rename that fails removes the file. 0, or -1 with errno (ENOENT also
  /// when a signal removed the file and the program went on).
  int rename_to(const std::string& target);

  /// Removes the file, if there is one, and takes it off the record; errno
  /// is kept.
  void remove();

  /// The file's name, empty when there is none.
  const std::string& path() const { return path_; }

 private:
  void forget();

  const TemporaryCalls* calls_;
  std::string path_;
  TemporarySlot* slot_ = nullptr;
};
