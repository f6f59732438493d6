// What the installation run says when a step fails: why, naming the side
// at fault (the diskette, or the target with its path), what the user can
// do about it, and the screen that shows it in place of the success boxes.
//
// The reasons speak of the current directory, the installation directory
// (or its DEMO) while the step runs: call them there.
#pragma once

#include <cstdint>
#include <string>

#include "installer/unpack_list.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

/// Why a step failed, and what to do about it.
struct Reason {
  std::string text;    // "The target C:\SOLVANE is full: ..."
  std::string advice;  // "Free some space on the target drive, then ..."
};

/// A failed step: the installer's exit code, the step as the screen names
/// it (a copy line, "unpacking the files named in svfile1.msg"...), and
/// why.
struct Failure {
  int exit_code = 0;
  std::string step;
  Reason reason;
};

/// The file `name` could not be made in the current directory; `error` is
/// the errno of the attempt (0 when not known). Full, a directory or a
/// read-only file of that name in the way, or a directory that takes no
/// new file.
Reason cannot_make(const std::string& name, int error);

/// A step cut short by Ctrl-C or an ending signal.
Reason interrupted();

/// A copy line whose interpreter stopped short or copied less than its
/// pattern `source` (on A:) matched.
Reason copy_problem(const dos::CopyOutcome& outcome, const char* source);

/// A copy line whose log `log` could not be opened or written; `error` is
/// the errno.
Reason log_not_written(int error, const std::string& log);

/// A copy line whose pattern `source` matched nothing on the diskette.
Reason nothing_matches(const char* source);

/// A list that did not unpack whole (`tally` is not ok); `list_name` as
/// handed to the unpacker.
Reason unpack_problem(const UnpackTally& tally, const char* list_name);

/// The directory DEMO could not be made or entered.
Reason demo_problem();

/// The screen of a failed run, in place of the success boxes and the
/// notes: a red box, the step, the reason and the advice; the screen's
/// colour `saved_colour` again at the end.
void show_failure(con::Console& console, int16_t saved_colour, const Failure& failure);
