// The command interpreter, in-process: the command lines the programs pass
// to `system`. A line is an optional redirection (> creates, >> appends,
// the file taken as a DOS path from the current directory) around one
// command from the table below, or a drive letter and colon. Output lines
// end in CR LF, as DOS writes them. No host shell is ever run. What a
// command acts on besides the drives (its output sink, cls, what its copy
// did) is the Interpreter's own State, handed to each command; the copy's
// outcome goes back with the command's result.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/copy_file.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/find_entries.h"
#include "platform/dos/host.h"
#include "platform/dos/interpreter.h"
#include "platform/dos/names.h"
#include "platform/dos/writes.h"
#include "platform/full_io.h"

namespace dos {

using namespace detail;

namespace {

using State = Interpreter::State;

void line(std::string& out, std::string_view text) {
  out += text;
  out += "\r\n";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

struct Redirection {
  bool present = false;
  bool append = false;
  std::string target;
};

// Takes every "> name" and ">> name" out of `text`; the last one counts,
// as with DOS. False when a ">" has no name after it.
bool take_redirection(std::string& text, Redirection* r) {
  std::string rest;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '>') {
      rest += text[i++];
      continue;
    }
    r->present = true;
    r->append = i + 1 < text.size() && text[i + 1] == '>';
    i += r->append ? 2 : 1;
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != '>' && text[i] != '<' &&
           text[i] != '|')
      ++i;
    r->target = text.substr(start, i - start);
    if (r->target.empty()) return false;
    rest += ' ';
  }
  text = rest;
  return true;
}

// ---- copy ------------------------------------------------------------------

// "        N file(s) copied": the count right-aligned in nine columns.
std::string copied_line(unsigned n) {
  char text[48];
  std::snprintf(text, sizeof text, "%9u file(s) copied", n);
  return text;
}

bool is_switch(const std::string& word) {
  std::string w = upper(word);
  return w == "/A" || w == "/B" || w == "/V" || w == "/Y" || w == "/-Y";
}

bool has_wildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// A source name through a target template such as "*.BAK": "?" takes the
// source's character, anything else stands as given.
std::string apply_template(std::string_view pattern, std::string_view name) {
  auto field = [](std::string_view text, bool ext) {
    size_t dot = text.find('.');
    if (!ext) return text.substr(0, dot);
    return dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  };
  std::string out;
  for (bool ext : {false, true}) {
    std::string_view p = field(pattern, ext), n = field(name, ext);
    const size_t width = ext ? 3 : 8;
    std::string part;
    for (size_t i = 0; i < width && i < p.size(); ++i) {
      if (p[i] == '*') {
        if (i < n.size()) part += n.substr(i, width - i);
        break;
      }
      if (p[i] == '?') {
        if (i < n.size()) part += n[i];
      } else {
        part += p[i];
      }
    }
    if (ext && !part.empty()) out += '.';
    out += part;
  }
  return out;
}

enum class TargetKind { kFolder, kTemplate, kFile };

struct Target {
  TargetKind kind = TargetKind::kFolder;
  std::string root;    // host root of the target's drive
  std::string folder;  // host folder the copies go into
  std::string name;    // template or file name, as a DOS name (kTemplate, kFile)
};

bool find_target(const std::string& text, Target* t) {
  Resolved r;
  if (resolve(text.empty() ? "." : text, &r, true) != Lookup::kOk) return false;
  const Drive& drive = drives().drives[r.drive];
  t->root = drive.root;
  if (r.exists && r.is_dir) {
    t->kind = TargetKind::kFolder;
    t->folder = r.host;
    return true;
  }
  if (!text.empty() && (text.back() == '\\' || text.back() == '/')) return false;
  t->folder = host_folder(drive, r.dirs);
  t->name = dos_spelling(r.name);
  t->kind = has_wildcards(t->name) ? TargetKind::kTemplate : TargetKind::kFile;
  return true;
}

void run_copy(State& state, const std::vector<std::string>& args, std::string& out) {
  CopyOutcome& outcome = state.copy;
  std::vector<std::string> operands;
  for (size_t i = 1; i < args.size(); ++i)
    if (!is_switch(args[i])) operands.push_back(args[i]);
  if (operands.empty()) {
    line(out, "Required parameter missing");
    line(out, copied_line(0));
    return;
  }
  if (operands.size() > 2) {
    line(out, "Too many parameters - " + upper(operands[2]));
    return;
  }
  std::string source = operands[0];
  // What DOS shows before each name: the source as typed, up to its last
  // separator (or its drive), in capitals.
  size_t cut = source.find_last_of("\\/");
  std::string shown_prefix = cut != std::string::npos ? upper(source.substr(0, cut + 1))
                             : (source.size() >= 2 && source[1] == ':') ? upper(source.substr(0, 2))
                                                                       : std::string();
  bool listing = has_wildcards(last_name(source));
  Resolved folder;
  if (!listing && resolve(source, &folder) == Lookup::kOk && folder.exists && folder.is_dir) {
    // A folder as the source stands for all its files.
    shown_prefix = upper(source);
    if (shown_prefix.back() != '\\' && shown_prefix.back() != '/') shown_prefix += '\\';
    source = shown_prefix + "*.*";
    listing = true;
  }
  std::vector<Match> files;
  find_entries(source, _A_NORMAL, &files);
  outcome.matched = unsigned(files.size());
  if (files.empty()) {
    line(out, "File not found - " + upper(operands[0]));
    line(out, copied_line(0));
    return;
  }
  Target target;
  if (!find_target(operands.size() > 1 ? operands[1] : std::string(), &target)) {
    line(out, "Invalid directory");
    line(out, copied_line(0));
    return;
  }

  unsigned copied = 0;
  bool joined_any = false;
  // The first file that is not copied, and why.
  auto note = [&](CopyOutcome::Problem problem, const Match& file, const std::string& name) {
    if (outcome.problem != CopyOutcome::Problem::kNone) return;
    outcome.error = problem == CopyOutcome::Problem::kCannotCreate ? errno : 0;
    outcome.problem = problem;
    outcome.source = shown_prefix + file.record.name;
    outcome.target = upper(name);
  };
  for (const Match& file : files) {
    if (ending_signal_waits()) {  // the caller clears up, then the signal acts
      note(CopyOutcome::Problem::kInterrupted, file, dos_spelling(file.name));
      break;
    }
    if (listing) line(out, shown_prefix + file.record.name);
    // The target's DOS name; its host entry holds it in UTF-8.
    const std::string source_name = dos_spelling(file.name);
    std::string name = target.kind == TargetKind::kFolder ? source_name
                       : target.kind == TargetKind::kTemplate
                           ? apply_template(target.name, source_name)
                           : target.name;
    if (!is_valid_name(name)) {
      line(out, "Unable to create destination");
      note(CopyOutcome::Problem::kCannotCreate, file, name);
      break;
    }
    // An entry that is there already is replaced under its own spelling (a
    // link too, wherever it leads: writes.h).
    std::string existing = find_entry(target.folder, name);
    std::string dest = target.folder + (target.folder == "/" ? "" : "/") +
                       (existing.empty() ? host_spelling(name) : existing);
    // Several sources onto one file name join into that file, as DOS does.
    bool append = target.kind == TargetKind::kFile && joined_any;
    CopyResult result = copy_file(target.root, file.host, dest, append);
    if (result == CopyResult::kSameFile) {
      line(out, "File cannot be copied onto itself");
      note(CopyOutcome::Problem::kSameFile, file, name);
      continue;
    }
    if (result == CopyResult::kNoSource) {
      // A joined file keeps the sources before this one.
      line(out, "Read error on " + shown_prefix + file.record.name);
      note(CopyOutcome::Problem::kSourceUnreadable, file, name);
      continue;
    }
    if (result == CopyResult::kCannotCreate) {
      line(out, "Unable to create destination");
      note(CopyOutcome::Problem::kCannotCreate, file, name);
      break;
    }
    if (result == CopyResult::kInterrupted) {
      note(CopyOutcome::Problem::kInterrupted, file, name);
      break;
    }
    if (result == CopyResult::kDiskFull || result == CopyResult::kWriteFailed) {
      const bool full = result == CopyResult::kDiskFull;
      line(out, full ? "Insufficient disk space" : "Write failure");
      note(full ? CopyOutcome::Problem::kDiskFull : CopyOutcome::Problem::kWriteFailed, file, name);
      break;
    }
    if (target.kind == TargetKind::kFile) {
      joined_any = true;
      copied = 1;
    } else {
      ++copied;
    }
  }
  outcome.copied = copied;
  line(out, copied_line(copied));
}

// ---- the command table -----------------------------------------------------

void run_cls(State& state, const std::vector<std::string>&, std::string&) {
  if (state.clear_screen) state.clear_screen();
}

struct Command {
  const char* name;
  void (*run)(State& state, const std::vector<std::string>& args, std::string& out);
};

constexpr Command kCommands[] = {
    {"CLS", run_cls},
    {"COPY", run_copy},
};

void run_words(State& state, const std::vector<std::string>& words, std::string& out) {
  if (words.empty()) return;
  const std::string verb = upper(words[0]);
  if (verb.size() == 2 && verb[1] == ':' && verb[0] >= 'A' && verb[0] <= 'Z' &&
      words.size() == 1) {
    if (!select_drive(verb[0] - 'A')) line(out, "Invalid drive specification");
    return;
  }
  for (const Command& command : kCommands) {
    if (verb == command.name) {
      command.run(state, words, out);
      return;
    }
  }
  line(out, "Bad command or file name");
}

void emit(const State& state, std::string_view text) {
  if (text.empty()) return;
  if (state.output) {
    state.output(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

// False, with errno set (ENOSPC for a write of nothing), when not all of
// `text` was written.
bool write_all(int fd, std::string_view text) {
  auto call = [&](size_t done, size_t left) { return host().write(fd, text.data() + done, left); };
  int error = 0;
  if (full_io::transfer(call, text.size(), &error) == text.size()) return true;
  errno = error ? error : ENOSPC;
  return false;
}

}  // namespace

CommandResult Interpreter::run(const char* command) {
  // The C library's question: is there an interpreter?
  if (!command) return CommandResult{1, 0, CopyOutcome{}};
  drives();
  state_.copy = CopyOutcome{};
  auto failed = [&](int error) {
    errno = error;
    return CommandResult{-1, error, state_.copy};
  };
  std::string text = command;
  Redirection redirect;
  if (!take_redirection(text, &redirect)) {
    emit(state_, "The syntax of the command is incorrect\r\n");
    return failed(EINVAL);
  }
  // DOS opens the redirection file before it runs the command.
  int log = -1;
  if (redirect.present) {
    log = dos::open(redirect.target.c_str(),
                    O_WRONLY | O_CREAT | (redirect.append ? O_APPEND : O_TRUNC), 0644);
    if (log < 0) {
      const int error = errno;
      emit(state_, "File creation error\r\n");
      return failed(error);
    }
  }
  std::string out;
  run_words(state_, split_words(text), out);
  if (log < 0) {
    emit(state_, out);
    return {0, 0, state_.copy};
  }
  // A report not written whole leaves the file as it was.
  if (!write_all(log, out)) {
    const int error = errno;
    discard_written(log);
    return failed(error);
  }
  if (close_written(log) != 0) return failed(errno);
  return {0, 0, state_.copy};
}

Interpreter& program_interpreter() {
  static Interpreter interpreter;
  return interpreter;
}

CommandResult run_command(const char* command) { return program_interpreter().run(command); }
int system(const char* command) { return run_command(command).status; }
void set_output(std::function<void(std::string_view)> sink) {
  program_interpreter().set_output(std::move(sink));
}
void set_clear_screen(std::function<void()> clear) {
  program_interpreter().set_clear_screen(std::move(clear));
}

}  // namespace dos
