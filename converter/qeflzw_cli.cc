// The option form of the program (qeflzw_options.h): the shell's
// conventions around the same conversion as the three-argument form. Status
// 0 when the output holds the image in the asked form, 1 when it could not
// be made (one line on standard error says why), 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/qeflzw.h"
#include "converter/qeflzw_options.h"
#include "platform/version.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kHelp[] =
    "Usage: qeflzw --to=lzw|none [OPTION]... IN OUT\n"
    "  or:  qeflzw --to=lzw|none [OPTION]... -o DIR FILE...\n"
    "  or:  qeflzw IN OUT MODE\n"
    "Rewrite every image of a TIFF file with LZW compression (--to=lzw) or\n"
    "uncompressed (--to=none); images already so are copied as they are.\n"
    "\n"
    "  --to=lzw|none          the compression wanted\n"
    "  -o, --output-dir=DIR   convert every FILE into DIR/its name\n"
    "  --predictor            LZW with horizontal differencing (smaller photographs)\n"
    "  --strip-size=BYTES     output strips of at most BYTES bytes (whole rows);\n"
    "                         'input' keeps the input's rows per strip\n"
    "  -v, --verbose          say what was done, on standard error\n"
    "  -h, --help             show this help and end\n"
    "      --version          show the version and end\n"
    "\n"
    "IN '-' reads standard input, OUT '-' writes standard output (not a terminal).\n"
    "Exit status: 0 done, 1 a file could not be converted, 2 wrong usage.\n"
    "The three-argument form is silent and keeps its own statuses (1 done,\n"
    "241-254); MODE 0 decompresses, 1 compresses, anything else turns each\n"
    "image over. QEFLZW_THREADS=N sets the number of threads. See qeflzw(1).\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "qeflzw: %s\nTry 'qeflzw --help' for more information.\n", why.c_str());
  return kExitUsage;
}

// Text for standard output (--help, --version): a failed write is a
// failure, said as one.
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitDone;
  std::fprintf(stderr, "qeflzw: standard output could not be written: %s\n", std::strerror(errno));
  return kExitFailed;
}

// What a failed conversion means, in words, said of the file at fault.
const char* cause(ConvertResult r) {
  switch (r) {
    case ConvertResult::kDone: return "converted";
    case ConvertResult::kInputNotOpened: return "cannot be opened";
    case ConvertResult::kOutputNotCreated: return "cannot be created";
    case ConvertResult::kNoMemory: return "could not be converted: not enough memory";
    case ConvertResult::kOtherCompression:
      return "holds no image that is LZW-compressed or uncompressed, or one without a Compression entry";
    case ConvertResult::kAlreadyCompressed: return "is LZW-compressed already";
    case ConvertResult::kAlreadyUncompressed: return "is uncompressed already";
    case ConvertResult::kWrongArguments: return "wrong arguments";
    case ConvertResult::kNotTiff: return "is not a TIFF file";
    case ConvertResult::kUnsupported:
      return "has a layout the converter does not handle (qeflzw(1) lists them), or would pass 4 GiB as a TIFF file";
    case ConvertResult::kDamaged: return "is damaged: an offset, a count or an LZW stream in it is not valid";
    case ConvertResult::kWriteFailed: return "could not be written whole";
    case ConvertResult::kSameFile: return "is the input file itself";
  }
  return "could not be converted";
}

bool standard_stream(const std::string& name) { return name == "-"; }

// "qeflzw: IN: CAUSE (status N of the three-argument form)": IN names the
// run; CAUSE names OUT when the output is at fault, and ends with what the
// system said.
std::string failure_message(const std::string& in, const std::string& out, ConvertResult r,
                            const ConvertFault& fault) {
  std::string text = "qeflzw: " + (standard_stream(in) ? std::string("standard input") : in) + ": ";
  if (fault.file == ConvertFault::File::kOutput)
    text += standard_stream(out) ? "standard output " : "the output '" + out + "' ";
  text += fault.what.empty() ? cause(r) : fault.what;
  if (fault.error != 0) text += std::string(": ") + std::strerror(fault.error);
  return text + " (status " + std::to_string(static_cast<int>(r) & 0xFF) + " of the three-argument form)\n";
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// -v: what was done, on one line.
std::string report_line(const std::string& in, const std::string& out, const ConvertReport& report) {
  std::string text = "qeflzw: " + (standard_stream(in) ? std::string("standard input") : in) + " -> " +
                     (standard_stream(out) ? std::string("standard output") : out) + ": ";
  text += counted(report.pages_converted, "page", "pages") + " converted";
  if (report.pages_copied > 0)
    text += ", " + counted(report.pages_copied, "page", "pages") +
            (report.pages_copied == 1 ? " copied as it was" : " copied as they were");
  text += ", on " + counted(report.threads, "thread", "threads");
  text += "; " + counted(report.bytes_in, "byte", "bytes") + " in, " + std::to_string(report.bytes_out) + " out\n";
  return text;
}

int convert_one(const QeflzwOptions& o) {
  ConvertOptions options;
  options.mode = o.to == QeflzwOptions::Target::kLzw ? ConvertMode::kCompressOnly
                                                     : ConvertMode::kDecompressOnly;
  // A page already in the asked form is copied as it is: "make everything
  // LZW" needs no special case.
  options.refuse_nothing_to_convert = false;
  const std::string& in = o.operands[0];
  const std::string& out = o.operands[1];
  ConvertReport report;
  ConvertFault fault;
  ConvertResult r = qeflzw_convert_file(standard_stream(in) ? nullptr : in.c_str(),
                                        standard_stream(out) ? nullptr : out.c_str(), options, &report, &fault);
  if (r != ConvertResult::kDone) {
    std::fputs(failure_message(in, out, r, fault).c_str(), stderr);
    return kExitFailed;
  }
  if (o.verbose) std::fputs(report_line(in, out, report).c_str(), stderr);
  return kExitDone;
}

}  // namespace

int qeflzw_cli(int argc, const char* const* argv) {
  QeflzwOptions o;
  std::string error = qeflzw_parse_options(argc, argv, &o);
  if (!error.empty()) return usage_error(error);
  switch (o.form) {
    case QeflzwOptions::Form::kHelp:
      return print(kHelp);
    case QeflzwOptions::Form::kVersion:
      return print(std::string("qeflzw (Solvane Studio installation set) ") + sv_version() + "\n");
    case QeflzwOptions::Form::kBatch:
      return usage_error("-o DIR is not built yet");
    case QeflzwOptions::Form::kConvert:
      if (o.predictor || o.strip_size != 0 || o.keep_strips)
        return usage_error("--predictor and --strip-size are not built yet");
      return convert_one(o);
  }
  return kExitUsage;
}
