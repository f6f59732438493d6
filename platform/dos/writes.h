// The one door for every write to a host file in the DOS layer: the copy
// command's targets, created files, redirected output, files and streams
// opened for writing, and so everything the programs write through the
// layer. Internal to the layer.
//
// A file opened for writing is never written where it stands. The writes
// go to a new file beside it, in the same folder under a name DOS cannot
// see (".dos-PID.tmp", or ".dos-PID-N.tmp" when that is taken), and the new
// file takes the name when its handle is closed (rename). So:
// - a symbolic link under the name is replaced by the new file, whatever it
//   leads to (a file of the drive, another drive, another folder, nothing):
//   nothing is written through it;
// - a hard link is never written through: the file's other names keep the
//   old content;
// - the name holds the old file or the whole new one, never a part: a write
//   that fails, a handle given up, and a program that ends with a handle
//   still open leave the old file as it was (none where there was none);
//   an ending signal or a crash removes the new file
//   (platform/temporary_file.h).
// Appending (`>>`, O_APPEND) and changing a file in place (O_RDWR or
// O_WRONLY without O_TRUNC) first copy the old content into the new file,
// then go on from its end or its start. The old content is what DOS sees
// under the name: the file a link leads to when it leads to a file of the
// drive; nothing for a link that leads off the drive or nowhere, which DOS
// does not see.
//
// What DOS refuses stays refused, and is looked at before anything is made:
// a read-only file under the name (no owner write permission) is not
// replaced (EACCES), a directory neither (EACCES). A replaced file keeps
// its permission bits and, where the system allows, its owner and group;
// a new file, and the file that replaces a link, gets `mode` less the umask.
// The new file needs room beside the old one until the rename: on a full
// disk its write fails (ENOSPC) and the old file stays.
//
// Before anything is made, the name's folder must resolve, links and all,
// inside its drive's folder (ENOENT otherwise: for DOS it is not there).
//
// When an entry under the name is replaced, the new file is flushed to the
// disk before the rename and the folder after it, so that a crash of the
// machine leaves the old file or the new one. A new name needs no flush.
//
// A create-new (O_CREAT | O_EXCL, DOS's service that never empties a file)
// makes its file at the name at once, as holding the name is its point:
// any entry there, a link too, makes it fail (EEXIST), so nothing can be
// written through one.
#pragma once

#include <cstdio>
#include <string>

namespace dos::detail {

/// Opens the host file `path`, on the drive whose folder is `root`, as
/// open(2) would with `flags` (O_WRONLY or O_RDWR, O_CREAT, O_TRUNC,
/// O_APPEND, O_EXCL, O_CLOEXEC) and `mode`, through the door above. Returns
/// the descriptor (read, write and lseek are the host's; close it with
/// close_written), or -1 with errno: EACCES (a read-only file, a directory,
/// a new file that cannot be made), ENOENT (nothing there without O_CREAT,
/// or the folder off the drive), EEXIST (O_EXCL), ENOSPC (no room for the
/// old content), or the host's.
int open_for_writing(const std::string& root, const std::string& path, int flags, int mode);

/// Closes `fd`. One from open_for_writing puts its new file under the
/// name; any other descriptor is only closed. 0, or -1 with errno (ENOSPC,
/// EIO...: the new file is dropped and the old one stays as it was).
int close_written(int fd);

/// The same for a stream on such a descriptor (fdopen); EOF on failure.
int close_written(FILE* stream);

/// Closes a descriptor of open_for_writing and drops its new file: the
/// name keeps what it had. errno is kept.
void discard_written(int fd);

}  // namespace dos::detail
