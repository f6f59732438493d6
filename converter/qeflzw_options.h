// The option form of qeflzw's command line, beside the three-argument form
// (qeflzw.h), which stays exactly as it was:
//
//   qeflzw --to=lzw|none [OPTION]... IN OUT
//   qeflzw --to=lzw|none [OPTION]... -o DIR FILE...
//   qeflzw --help | --version
//
// The option form is chosen by the first argument alone: one that starts
// with '-' and is not a lone "-" (a file name of the three-argument form
// never needs to start so; "./-x.tif" does the same). Options and operands
// may come in any order; "--" ends the options, and "-" is an operand
// (standard input as IN, standard output as OUT).
//
// Options:
//   --to=lzw|none, --to lzw|none   the form wanted; exactly one of these words
//   -v, --verbose                  say what was done, on standard error
//   -o DIR, --output-dir=DIR       convert every FILE into DIR/its name
//   --predictor                    LZW output with horizontal differencing
//                                  (with --to=lzw only)
//   --strip-size=BYTES|input       output strips of at most BYTES bytes of
//                                  whole rows, or of the input's rows
//   -h, --help; --version          print and end
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// What the option form asks for.
struct QeflzwOptions {
  enum class Form {
    kConvert,  ///< one file: operands are IN and OUT
    kBatch,    ///< -o DIR: operands are the FILEs
    kHelp,     ///< --help (wins over everything else on the line)
    kVersion,  ///< --version
  };
  enum class Target { kLzw, kNone };

  Form form = Form::kConvert;
  Target to = Target::kLzw;
  bool verbose = false;
  bool predictor = false;
  uint32_t strip_size = 0;   ///< bytes per output strip; 0: the three-argument form's rule
  bool keep_strips = false;  ///< --strip-size=input
  std::string output_dir;    ///< kBatch only
  std::vector<std::string> operands;
};

/// True when `argv` takes the option form: argv[1] starts with '-' and is
/// not "-".
bool qeflzw_option_form(int argc, const char* const* argv);

/// Reads the option form into *out. Returns "" when the line is usable, or
/// the usage error in words ("unknown option '-q'", "--to takes lzw or
/// none, not 'compress'", ...) for the caller to show; *out is then
/// unspecified.
std::string qeflzw_parse_options(int argc, const char* const* argv, QeflzwOptions* out);
