// The installation dialog: title screen, menu, target path, drive and
// free-space test, creation of the target directory tree, summary and the
// user's go-ahead.
//
// The dialog returns how it ended: the go-ahead, with the target drive as
// the current drive, the target directory as the current directory and
// the run to take over with what the dialog hands on; the user's quit (the
// abort box, or a short drive for the package alone), for exit code 0; or
// an interruption (Ctrl-C, or an ending signal held back while the dialog
// holds directories it made). The dialog never ends the program itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "installer/run.h"
#include "platform/console/console.h"

/// Space the package needs, and the demonstration files on top of it, in
/// units of 1024 bytes.
constexpr int16_t package_kb = 880;
constexpr int16_t demo_kb = 610;

/// The longest path line the dialog takes: with the separator it appends,
/// the directory part fits the 90 bytes DOS programs kept for it.
constexpr std::size_t kMaxTypedPath = 90;
/// The deepest target directory: nine components below the drive's root.
constexpr std::size_t kMaxComponents = 9;

/// The dialog's state, alive for the whole dialog. The paths are checked
/// against kMaxTypedPath and kMaxComponents in one place before anything
/// is made of them.
struct DialogState {
  int16_t install_choice = 0;  // 1 = package, 2 = package and demo, 3 = quit
  int16_t screen_row = 0;      // row of the next line on the screen
  int16_t saved_colour = 7;    // text colour found at the start
  char yn_answer = 0;          // last key of ask_yes_no: y, Y, n or N
  std::string target_path;     // the path the summary shows
  std::string typed_path;      // the path as typed; the existence test's
  std::string dir_part;        // directory part: the typed path after its drive
  // The components in order, each cut to 8 characters when the tree is
  // made.
  std::vector<std::string> path_components;
  int16_t component_count = 0;  // components walked (and entered)
  int16_t target_existed = 0;   // target found before anything was made
  int16_t default_taken = 0;    // the suggested directory was accepted
  int16_t target_drive = 0;     // 1 = A:, 2 = B:, ...
  int32_t free_kb = 0;          // free space of the target drive, 1024-byte units
  // made_here[k]: this run made path_components[k], so only a rollback of
  // this run may remove it.
  std::vector<bool> made_here;
  // Rows the last typed path's echo took below the input row (0, or 1 for
  // a line that ran past column 80): the questions after it stand below
  // the echo, and a way back to the path prompt wipes it too.
  int16_t echo_rows_below = 0;
};

enum class DialogEnd {
  go_ahead,     // "y" at the final question: the run takes over
  quit,         // the user's end: exit code 0
  interrupted,  // Ctrl-C or an ending signal; what the dialog made is gone
};

/// Runs the dialog from the title screen to the final question on
/// `console`, in `state`, which the caller keeps for the whole run, and
/// says how it ended. On an interruption at the final question the
/// directories the dialog made are removed, as for "n"; an ending signal
/// that came then acts once they are (the program ends by it). Expects the
/// DOS layer initialised and the console open.
DialogEnd installation_dialog(con::Console& console, DialogState& state);

/// What the run continues from after the go-ahead.
inline InstallHandOver hand_over(const DialogState& state) {
  return InstallHandOver{state.install_choice, state.screen_row, state.saved_colour};
}
