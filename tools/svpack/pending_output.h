// The file svpack writes: OUTPUT under a temporary name beside it, renamed
// into place only when everything went well, or standard output ("-").
#pragma once

#include <cstddef>
#include <string>

#include "platform/replace_file.h"

namespace svpack {

/// What svpack writes to. A named OUTPUT is written to a temporary file in
/// its folder (".svpack-PID.tmp") and renamed at commit()
/// (platform/replace_file.h), so a failed run leaves no OUTPUT (and an
/// existing one as it was). The temporary takes the permission bits of the
/// file it replaces, and its owner and group where the system allows, or
/// those of a new file under the umask; set-user-ID, set-group-ID and
/// sticky bits are not carried over, as a write into the file would clear
/// them. A symbolic link as OUTPUT is replaced by the new file. A replaced
/// OUTPUT is flushed to the disk before the rename, and its folder after.
/// While the temporary exists, an ending signal (SIGINT, SIGTERM, SIGHUP,
/// SIGQUIT) or a crash removes it, and the signal then ends the program (a
/// signal ignored when svpack started stays ignored).
///
/// "-" is standard output: written as it comes, nothing to remove when the
/// run fails, so what was written stays written. So is an OUTPUT that is a
/// device or a FIFO (/dev/null, a named pipe), which has no file to
/// replace: it is opened and written as it stands.
class PendingOutput {
 public:
  /// The temporary is removed at the end unless committed.
  explicit PendingOutput(std::string name);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  /// Makes the temporary (or opens the stream); false (with a message) if
  /// it cannot be made.
  bool open();
  /// Writes all of data; after a failure, false and nothing more is written.
  bool write(const void* data, std::size_t size);
  /// Closes the temporary and gives it OUTPUT's name (a stream: closes
  /// it); false (with a message) if any write, the close or the rename
  /// failed.
  bool commit();

 private:
  bool fail(const char* what, int err = 0);

  std::string name_;
  bool standard_output_;
  int stream_ = -1;   // standard output, a device or a FIFO, written as it comes
  Replacement file_;  // otherwise, OUTPUT's new content beside it
  int error_ = 0;  // errno of the first failed write
};

/// The name to show in messages: "standard input" or "standard output"
/// for "-", else the name itself.
std::string shown_name(const std::string& name, bool input);

/// "svpack: NAME: WHAT: strerror(err)" on standard error.
void complain(const std::string& name, const char* what, int err);

}  // namespace svpack
