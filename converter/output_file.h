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
//
// Standard output (open_standard_output) cannot be rewritten at its front
// either, as a pipe, and a file under `>` would keep a part of an image after
// a failed run: the content goes to an unnamed temporary file
// (unnamed_temp.h) and is copied out at commit(). A failed run writes
// nothing to it.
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

  /// Prepares standard output, which takes the content only at commit().
  /// kNotCreated when it is a terminal or closed, or when no temporary can
  /// be made; kSameFile when it is the input file (`>>` onto it).
  Opened open_standard_output(const struct stat& input);

  /// The descriptor the new content is written to.
  int fd() const { return device_ >= 0 ? device_ : file_.fd(); }

  /// Closes the descriptor and puts the new content under the output name
  /// (or copies it to standard output). False when the close, the rename
  /// or the copy fails: the temporary is removed and the old file is left
  /// as it was (standard output may hold a part of the content).
  bool commit();

  /// After a kNotCreated: why, in words ("is a directory"), ending with
  /// refusal_folder() when that is not empty; after a failed commit: "".
  const char* refusal() const { return refusal_; }
  const char* refusal_folder() const { return refusal_folder_; }
  /// The errno of the call that failed in the last open() or commit(); 0
  /// when none did (a directory as the name, for instance).
  int error() const { return error_; }

 private:
  Opened refuse(const char* why, int error, const char* folder = "");

  int device_ = -1;     // a device, written directly; or the temporary for
                        // standard output
  bool to_standard_output_ = false;
  Replacement file_;    // otherwise, the new file beside the old
  const char* refusal_ = "";
  const char* refusal_folder_ = "";
  int error_ = 0;
};
