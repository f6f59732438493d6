// The installation dialog: title screen, menu, target path, drive and
// free-space test, creation of the target directory tree, summary and the
// user's go-ahead.
//
// Every end of the dialog but the go-ahead leaves the program with exit
// code 0 (the abort box, or a short drive for the package alone); on the
// go-ahead the target drive is the current drive, the target directory the
// current directory, and the run takes over with what the dialog hands on.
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
};

/// Runs the dialog from the title screen to the final question on
/// `console`, in `state`, which the caller keeps for the whole run. Returns
/// only on "y" at the final question, with what the run continues from;
/// every other end leaves the program with exit code 0. Expects the DOS
/// layer initialised and the console open.
InstallHandOver installation_dialog(con::Console& console, DialogState& state);
