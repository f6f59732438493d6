// The list unpacker: replaces every packed file that a list file names by
// its unpacked form, in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"

/// Why a name of a list was not unpacked, each with its message printed.
enum class UnpackError {
  // The diskette's side: what it shipped is missing or damaged.
  kNotBare,      // not a bare DOS name of the current directory: left alone
  kTooLong,      // over 79 characters
  kMissing,      // the packed file cannot be opened (the list stops)
  kDamaged,      // the packed stream is not valid: the file is kept as it was
  // The target's side: it is full, read-only, or a name is in the way.
  kNoTemporary,  // the temporary file cannot be made (the list stops)
  kWriteFailed,  // the unpacked bytes could not all be written: kept
  kNotReplaced,  // the packed file cannot be deleted: kept
  kLeftInTemporary,  // the rename failed after the delete (the list stops)
};

/// True for the errors where the target is at fault rather than the diskette.
bool target_at_fault(UnpackError error);

struct UnpackFailure {
  std::string name;  // as written in the list ("..." added when cut)
  UnpackError error;
  bool operator==(const UnpackFailure&) const = default;
};

/// What happened to the names of one list, for callers that must know
/// whether the unpacking worked (the installation run). unpack_list's
/// result alone cannot tell: it is 0 whenever the list could be opened.
struct UnpackTally {
  bool list_opened = false;  // false: nothing was done (result -1)
  int unpacked = 0;          // files now holding their unpacked bytes
  /// The names that were not unpacked, in list order.
  std::vector<UnpackFailure> failed;
  /// The list stopped before its end (work buffer, a missing packed file,
  /// no temporary file, a rename that left the data in the temporary
  /// file): the names after the one it stopped at were not looked at.
  bool stopped = false;
  /// It stopped before a name because an ending signal that the caller
  /// holds back came (dos::ending_signal_waits).
  bool interrupted = false;
  /// The temporary file used ("test.ext" unless an entry of that name was
  /// there already).
  std::string temporary;

  bool ok() const { return list_opened && failed.empty() && !stopped; }
};

/// Unpacks, in the current directory, every packed file named in the list
/// file `list_name` (names separated by blanks, tabs or line ends, taken in
/// the order written; the list name may carry a relative path). A name in
/// the list must be a bare DOS name (8.3, no drive, no separator): any
/// other is reported on a line of its own ("Not a file of this directory :
/// NAME !") and left alone, and the list goes on. Each file is decoded into
/// a temporary file, which then takes the packed file's name. The list
/// file is deleted at the end. Messages go to `console` as standard output,
/// at the cursor.
///
/// The temporary file is "test.ext", made only when no entry of that name
/// is there; otherwise the first free of TEST1.EXT, TEST2.EXT... is made.
/// So no file that was there before is ever emptied or deleted, other than
/// the packed files the list names.
///
/// Returns -1 when the list file cannot be opened (nothing else happens),
/// 0 otherwise, whatever happened to the named files; `tally`, when given,
/// says what did.
///
/// A packed file is replaced only by a complete, verified decoding: a
/// damaged stream or a failed write leaves it as it was and removes the
/// temporary file.
int16_t unpack_list(con::Console& console, const char* list_name,
                    UnpackTally* tally = nullptr);
