// The command interpreter as an object of its own. `run_command`, `system`,
// `set_output` and `set_clear_screen` in dos.h act on the program's one;
// a test may make more and run them side by side. The drives, current
// directories included, are the program's and shared by every interpreter.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace dos {

class Interpreter {
 public:
  /// What the commands act on, besides the drives.
  struct State {
    std::function<void(std::string_view)> output;  // null: standard output
    std::function<void()> clear_screen;            // null: cls does nothing
    CopyOutcome copy;                              // of the command running
  };

  /// Runs one command line, as dos::run_command describes.
  CommandResult run(const char* command);
  void set_output(std::function<void(std::string_view)> sink) { state_.output = std::move(sink); }
  void set_clear_screen(std::function<void()> clear) { state_.clear_screen = std::move(clear); }

 private:
  State state_;
};

/// The interpreter the program's `system` calls run in.
Interpreter& program_interpreter();

}  // namespace dos
