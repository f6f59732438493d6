// The output file of a run, replaced only when the new content is whole.
//
// The new content is written to a temporary file in the output's own folder
// and renamed over the output name at the end, so the name holds either the
// old file or the complete new one, never a part: after a failure, an
// ending signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) or a crash (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) the temporary is removed and the old
// file stays as it was (none is created where there was none). Only
// SIGKILL, or a crash of the machine, can leave the temporary behind; it
// is named "qeflzw-PID.tmp" (or "qeflzw-PID-N.tmp" when that name is
// taken), PID being the process id of the run. A replaced file is flushed
// to the disk before the rename, and its folder after it, so that a crash
// of the machine leaves the old file or the new one.
//
// Any number of OutputFiles may be open at once in a process, on any
// threads (platform/replace_file.h).
//
// What the output name may be:
// - a name that does not exist yet (its folder must): the file is made with
//   the permissions a plain create gives (0666 less the umask);
// - a regular file the process may write: replaced; the new file takes its
//   permission bits (and its owner and group where the system allows); one
//   it may not write is refused. Symbolic links are
//   followed: the file they lead to is replaced, the links stay. Other hard
//   links to the old file keep the old content.
// - a device such as /dev/null or /dev/full: written directly, as there is
//   nothing to replace;
// - a directory, a FIFO or a socket: refused (a TIFF file's head is written
//   last, at its front, so its output must allow seeking).
// A folder that does not let a file be created in it is refused as well,
// even when the old file itself could be written: writing it in place would
// lose it to a failed run.
#pragma once

#include <sys/stat.h>

#include "platform/replace_file.h"

class OutputFile {
 public:
  enum class Opened {
    kOk,          ///< fd() is open for reading and writing, empty, at 0
                  ///< (a device: as it stands)
    kSameFile,    ///< the output is the input: nothing was created
    kNotCreated,  ///< no temporary can be made, or the name is not usable
  };

  OutputFile() = default;
  /// Removes the temporary unless commit() has put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Prepares the output named `path` for the input whose status is
  /// `input` (an output that is the same file, by device and inode, is
  /// refused before anything is created). From a kOk until commit() or the
  /// destructor, the ending and the crash signals remove the temporary and
  /// then act as they would have (a signal the process ignores stays
  /// ignored; platform/temporary_file.h).
  Opened open(const char* path, const struct stat& input);

  /// The descriptor the new content is written to.
  int fd() const { return device_ >= 0 ? device_ : file_.fd(); }

  /// Closes the descriptor and puts the new content under the output name.
  /// False when the close or the rename fails: the temporary is removed
  /// and the old file is left as it was.
  bool commit();

 private:
  int device_ = -1;   // a device, written directly
  Replacement file_;  // otherwise, the new file beside the old
};
