// The option form's parser: one pass over the arguments, long options with
// "=VALUE" or the value in the next argument, short ones with the value
// joined or next. No global state (unlike getopt), so a test or a second
// call starts afresh.
#include "converter/qeflzw_options.h"

#include <cstring>
#include <string_view>

namespace {

// State of one parse. The methods return "" on success or the error text, and `run` passes the
// first error straight up. They write settings into `*out` as they go, so after an error it holds
// only part of the line. `help` and `version` are just noted here and acted on once the loop is
// over.
struct Parser {
  int argc;
  const char* const* argv;
  int i = 1;  // the argument being read
  QeflzwOptions* out;
  bool help = false, version = false;

  // The value of the option at argv[i]: after "=" in `arg` (`inline_value`),
  // else the next argument. Null when there is none.
  const char* value(const char* inline_value) {
    // An empty inline value still counts as given: "--to=" yields "" rather than null, so the
    // option itself judges it.
    if (inline_value) return inline_value;
    // Stepping `i` here makes the loop in `run` pass over the value. The value is taken even when
    // it starts with '-': "-o -v" names a folder "-v".
    if (i + 1 < argc) return argv[++i];
    return nullptr;
  }

  std::string set_to(const char* v) {
    std::string_view word = v;
    if (word == "lzw") out->to = QeflzwOptions::Target::kLzw;
    else if (word == "none") out->to = QeflzwOptions::Target::kNone;
    else return "--to takes lzw or none, not '" + std::string(word) + "'";
    return "";
  }

  std::string set_strip_size(const char* v) {
    std::string_view word = v;
    // Both fields are set in either branch, so when the option is repeated the last one decides
    // alone.
    if (word == "input") {
      out->keep_strips = true;
      out->strip_size = 0;
      return "";
    }
    uint64_t n = 0;
    bool digits = !word.empty();
    for (char c : word) {
      // Stopping at the first total past UINT32_MAX keeps `n` from wrapping on long input: for
      // "4294967296", 429496729 * 10 + 6 is one too many, and the range test below refuses it.
      if (c < '0' || c > '9') digits = false;
      else if ((n = n * 10 + static_cast<unsigned>(c - '0')) > UINT32_MAX) break;
    }
    if (!digits || n == 0 || n > UINT32_MAX)
      return "--strip-size takes a number of bytes from 1 to 4294967295, or input; not '" +
             std::string(word) + "'";
    out->strip_size = static_cast<uint32_t>(n);
    out->keep_strips = false;
    return "";
  }

  // A long option, `arg` past its "--".
  std::string long_option(const char* arg) {
    const char* eq = std::strchr(arg, '=');
    std::string name = eq ? std::string(arg, eq) : std::string(arg);
    const char* inline_value = eq ? eq + 1 : nullptr;
    // Decided before the value is looked for, so an unknown option or a plain switch never
    // swallows the next argument.
    bool takes_value = name == "to" || name == "output-dir" || name == "strip-size";
    if (!takes_value && inline_value) {
      if (name == "help" || name == "version" || name == "verbose" || name == "predictor")
        return "option '--" + name + "' takes no value";
      return "unknown option '--" + name + "'";
    }
    if (name == "help") help = true;
    else if (name == "version") version = true;
    else if (name == "verbose") out->verbose = true;
    else if (name == "predictor") out->predictor = true;
    else if (takes_value) {
      const char* v = value(inline_value);
      if (!v) return "option '--" + name + "' needs a value";
      if (name == "to") return set_to(v);
      if (name == "strip-size") return set_strip_size(v);
      if (*v == '\0') return "option '--output-dir' needs a folder";
      out->output_dir = v;
      out->form = QeflzwOptions::Form::kBatch;
    } else {
      return "unknown option '--" + name + "'";
    }
    return "";
  }

  // A cluster of short options, `arg` past its "-": "-v", "-hv", "-oDIR".
  std::string short_options(const char* arg) {
    // In "-vodir", 'v' sets verbose, then 'o' takes the rest, "dir", as its value and ends the
    // cluster. With nothing after 'o', the next argument is used.
    for (const char* p = arg; *p; ++p) {
      switch (*p) {
        case 'v': out->verbose = true; break;
        case 'h': help = true; break;
        case 'o': {
          const char* v = value(p[1] ? p + 1 : nullptr);
          if (!v) return "option '-o' needs a value";
          if (*v == '\0') return "option '-o' needs a folder";
          out->output_dir = v;
          out->form = QeflzwOptions::Form::kBatch;
          return "";
        }
        default: return "unknown option '-" + std::string(1, *p) + "'";
      }
    }
    return "";
  }

  std::string run() {
    // `out->to` starts as kLzw, so it cannot show whether --to was given; `to_given` records that.
    bool to_given = false, options_end = false;
    for (; i < argc; ++i) {
      const char* arg = argv[i];
      // This test comes first so that after "--" everything is an operand, a second "--" included.
      // An empty argument is an operand too.
      if (options_end || arg[0] != '-' || arg[1] == '\0') {
        out->operands.emplace_back(arg);
        continue;
      }
      if (std::strcmp(arg, "--") == 0) {
        options_end = true;
        continue;
      }
      // The character after "--to" must end the name, so "--tox" does not count.
      if (std::strncmp(arg, "--to", 4) == 0 && (arg[4] == '\0' || arg[4] == '=')) to_given = true;
      std::string error = arg[1] == '-' ? long_option(arg + 2) : short_options(arg + 1);
      if (!error.empty()) return error;
    }
    // These returns come before the checks on --to and operands, so "-h" alone is usable. Help is
    // tested first and wins when both are given.
    if (help) {
      out->form = QeflzwOptions::Form::kHelp;
      return "";
    }
    if (version) {
      out->form = QeflzwOptions::Form::kVersion;
      return "";
    }
    if (!to_given) return "--to=lzw or --to=none is needed";
    // Checked after the loop, because --predictor may stand before --to.
    if (out->predictor && out->to != QeflzwOptions::Target::kLzw)
      return "--predictor goes with --to=lzw only";
    size_t n = out->operands.size();
    if (out->form == QeflzwOptions::Form::kBatch) {
      if (n == 0) return "no FILE to convert into " + out->output_dir;
      for (const std::string& f : out->operands)
        if (f == "-") return "'-' is not a FILE of the -o form";
      return "";
    }
    if (n < 2) return n == 0 ? "IN and OUT are missing" : "OUT is missing";
    if (n > 2) return "one IN and one OUT are taken, not " + std::to_string(n) + " operands (-o DIR converts many)";
    return "";
  }
};

}  // namespace

bool qeflzw_option_form(int argc, const char* const* argv) {
  return argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0';
}

std::string qeflzw_parse_options(int argc, const char* const* argv, QeflzwOptions* out) {
  *out = QeflzwOptions{};
  Parser p{argc, argv, 1, out};
  return p.run();
}
