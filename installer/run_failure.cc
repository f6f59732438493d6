// The installation run's failure wording and its screen.
#include "installer/run_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "installer/screen.h"

namespace {

// The advice for each side at fault.
constexpr const char* kCheckDiskette = "Check the diskette in drive A: and run INSTALL again.";
constexpr const char* kMakeRoom = "Free some space on the target drive, then run INSTALL again.";
constexpr const char* kMakeWritable = "Make the target directory writable, then run INSTALL again.";
constexpr const char* kMoveAside = "Move or rename what is in the way, then run INSTALL again.";
constexpr const char* kCheckTarget = "Check the target drive, then run INSTALL again.";
constexpr const char* kOtherDrive = "Choose a target off the diskette, then run INSTALL again.";
constexpr const char* kFreeMemory = "Close other programs and run INSTALL again.";

// The current directory, "C:\SOLVANE": where the run writes.
std::string current_directory() {
  char buffer[dos::_MAX_PATH];
  return dos::getcwd(buffer, sizeof buffer) ? buffer : "the target directory";
}

// `name` in the current directory, as a whole DOS path.
std::string target_file(const std::string& name) {
  std::string folder = current_directory();
  if (folder.back() != '\\') folder += '\\';
  return folder + name;
}

// "The target C:\SOLVANE is full: " and what could not be done.
std::string target_full(const std::string& what) {
  return "The target " + current_directory() + " is full: " + what;
}

struct Found {
  std::string name;
  uint32_t size;
  unsigned attrib;
};

// Entries matching `pattern` (a DOS path with wildcards), directories too
// when `attributes` holds _A_SUBDIR.
std::vector<Found> find_all(const std::string& pattern, unsigned attributes = dos::_A_NORMAL) {
  std::vector<Found> found;
  dos::find_t entry{};
  for (unsigned rc = dos::_dos_findfirst(pattern.c_str(), attributes, &entry);
       rc == 0; rc = dos::_dos_findnext(&entry))
    found.push_back({entry.name, entry.size, entry.attrib});
  return found;
}

// Names joined by ", ", cut to fit a line of the failure screen.
std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// The files matching `source` on A: that are not in the current directory
// with the same size.
std::vector<std::string> missing_copies(const char* source) {
  std::vector<std::string> missing;
  for (const Found& file : find_all(source)) {
    const std::vector<Found> copy = find_all(file.name);
    if (copy.empty() || copy.front().size != file.size) missing.push_back(file.name);
  }
  return missing;
}

// Why one name of a list was not unpacked; `temporary` is the list's
// temporary file.
Reason name_not_unpacked(const UnpackFailure& failed, const std::string& temporary) {
  const std::string& name = failed.name;
  switch (failed.error) {
    case UnpackError::kNotBare:
    case UnpackError::kTooLong:
      return {"The diskette's list names " + name + ", not a file of the target.",
              kCheckDiskette};
    case UnpackError::kMissing:
      return {name + ", named in the list, is not on the diskette.", kCheckDiskette};
    case UnpackError::kDamaged:
      return {name + " is damaged on the diskette.", kCheckDiskette};
    case UnpackError::kNoTemporary:
      return cannot_make(temporary, 0);
    case UnpackError::kWriteFailed:
      return {target_full(name + " could not be unpacked."), kMakeRoom};
    case UnpackError::kNotReplaced:
      return {"The target file " + target_file(name) + " could not be replaced.", kMakeWritable};
    case UnpackError::kLeftInTemporary:
      return {"The target file " + target_file(name) + " could not be made; its data are in " +
                  temporary + ".",
              kCheckTarget};
  }
  return {};
}

// `text` on the rows from `row`, at most `rows` of them, broken after a
// blank or a separator so that each fits from `column` to column 80.
void put_wrapped(con::Console& console, int16_t row, int16_t column, int rows, std::string text) {
  const std::size_t width = 81 - column;
  for (int r = 0; r < rows && !text.empty(); ++r) {
    std::size_t cut = text.size();
    if (cut > width) {
      cut = text.find_last_of(" \\", width - 1);
      cut = cut == std::string::npos || cut == 0 ? width : cut + 1;
      if (r == rows - 1) text = text.substr(0, width - 3) + "...", cut = width;
    }
    put_text_at(console, static_cast<int16_t>(row + r), column, text.substr(0, cut).c_str());
    text.erase(0, cut);
  }
}

}  // namespace

Reason cannot_make(const std::string& name, int error) {
  if (error == ENOSPC || error == EDQUOT) return {target_full(name + " could not be made."), kMakeRoom};
  const std::string path = target_file(name);
  const std::vector<Found> entry = find_all(name, dos::_A_SUBDIR);
  if (!entry.empty() && (entry.front().attrib & dos::_A_SUBDIR))
    return {"The target holds a directory " + path + " in the way.", kMoveAside};
  if (!entry.empty() && (entry.front().attrib & dos::_A_RDONLY))
    return {"The target holds a read-only file " + path + ".", kMakeWritable};
  return {"The target " + current_directory() + " is read-only: " + name + " could not be made.",
          kMakeWritable};
}

// Seldom shown: on the terminal the signal acts once the run's files are
// cleared up, before this screen.
Reason interrupted() { return {"The installation was interrupted.", "Run INSTALL again."}; }

Reason copy_problem(const dos::CopyOutcome& outcome, const char* source) {
  using Problem = dos::CopyOutcome::Problem;
  switch (outcome.problem) {
    case Problem::kSourceUnreadable:
      return {outcome.source + " could not be read from the diskette.", kCheckDiskette};
    case Problem::kCannotCreate:
      return cannot_make(outcome.target, outcome.error);
    case Problem::kDiskFull:
      return {target_full(outcome.target + " could not be written."), kMakeRoom};
    case Problem::kWriteFailed:
      return {"A write to the target " + current_directory() + " failed: " + outcome.target +
                  " could not be written.",
              kCheckTarget};
    case Problem::kSameFile:
      return {"The target " + current_directory() + " is the diskette itself.", kOtherDrive};
    case Problem::kInterrupted:
      return interrupted();
    case Problem::kNone:
      break;
  }
  const std::vector<std::string> missing = missing_copies(source);
  return {missing.empty() ? "Only " + std::to_string(outcome.copied) + " of " +
                                std::to_string(outcome.matched) + " files were copied."
                          : "Not copied: " + name_list(missing),
          kCheckDiskette};
}

Reason log_not_written(int error, const std::string& log) {
  if (error == ENOSPC || error == EDQUOT)
    return {target_full("its log " + log + " could not be written."), kMakeRoom};
  return {"The log file " + target_file(log) + " could not be written.", kCheckTarget};
}

Reason nothing_matches(const char* source) {
  return {std::string("No file on the diskette matches ") + source + ".", kCheckDiskette};
}

Reason unpack_problem(const UnpackTally& tally, const char* list_name) {
  if (!tally.list_opened)
    return {std::string("The list file ") + list_name + " could not be read.", kCheckDiskette};
  if (tally.interrupted) return interrupted();
  if (tally.failed.empty()) return {"There was not enough memory to unpack.", kFreeMemory};
  // The target's fault first: it may have spoiled what the diskette gave.
  auto first = std::find_if(tally.failed.begin(), tally.failed.end(),
                            [](const UnpackFailure& f) { return target_at_fault(f.error); });
  if (first == tally.failed.end()) first = tally.failed.begin();
  Reason reason = name_not_unpacked(*first, tally.temporary);
  if (tally.failed.size() > 1)
    reason.text += " (" + std::to_string(tally.failed.size() - 1) + " more)";
  return reason;
}

Reason demo_problem() {
  const std::vector<Found> entry = find_all("demo");
  if (entry.empty())
    return {"The target " + current_directory() + " is read-only: DEMO could not be made.",
            kMakeWritable};
  return {"The target holds a file " + target_file(entry.front().name) + " in the way.",
          kMoveAside};
}

void show_failure(con::Console& console, int16_t saved_colour, const Failure& failure) {
  console._settextcolor(saved_colour);
  console._clearscreen(con::_GCLEARSCREEN);
  console._settextcolor(kRed);
  draw_box(console, 1, 15, {"  SOLVANE STUDIO is not properly installed !  "});
  console._settextcolor(kGreen);
  put_text_at(console, 5, 5, "The installation stopped at this step:");
  put_wrapped(console, 7, 9, 1, failure.step);
  put_wrapped(console, 8, 9, 2, failure.reason.text);
  put_wrapped(console, 11, 5, 1, failure.reason.advice);
  // The prompt that follows the installer starts on a row of its own.
  console._settextposition(13, 1);
  console._settextcolor(saved_colour);
}
