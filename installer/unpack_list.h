// The list unpacker: replaces every packed file that a list file names by
// its unpacked form, in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// What happened to the names of one list, for callers that must know
/// whether the unpacking worked (the installation run). unpack_list's
/// result alone cannot tell: it is 0 whenever the list could be opened.
struct UnpackTally {
  bool list_opened = false;  // false: nothing was done (result -1)
  int unpacked = 0;          // files now holding their unpacked bytes
  /// Names that were not unpacked, in list order, each with its message
  /// printed: a damaged packed file (kept as it was), a failed write, a
  /// failed delete or rename, a name over 79 characters, and the name the
  /// list stopped at.
  std::vector<std::string> failed;
  /// The list stopped before its end (work buffer, a missing packed file,
  /// "test.ext" not created, a rename that left the data in "test.ext"):
  /// the names after the one it stopped at were not looked at.
  bool stopped = false;

  bool ok() const { return list_opened && failed.empty() && !stopped; }
};

/// Unpacks, in the current directory, every packed file named in the list
/// file `list_name` (names separated by blanks, tabs or line ends; the list
/// name may carry a relative path, the names inside it are taken as
/// written). Each file is decoded into "test.ext", which then takes the
/// packed file's name. The list file is deleted at the end. Messages go to
/// standard output through the console, at the cursor.
///
/// Returns -1 when the list file cannot be opened (nothing else happens),
/// 0 otherwise, whatever happened to the named files; `tally`, when given,
/// says what did.
///
/// A packed file is replaced only by a complete, verified decoding: a
/// damaged stream or a failed write leaves it as it was and removes
/// "test.ext".
int16_t unpack_list(const char* list_name, UnpackTally* tally = nullptr);

/// The decoder's callbacks. They work on the two handles that unpack_list
/// opens around each explode call (the callbacks get nothing else).
/// read_packed: up to *size bytes from the packed file; 0 at its end or
/// when the read fails. write_unpacked: *size bytes to "test.ext"; the
/// bytes written (0 on failure). A failed or short write is remembered so
/// that unpack_list keeps the packed file.
unsigned read_packed(char* buffer, unsigned* size);
unsigned write_unpacked(char* buffer, unsigned* size);
