// The option form of the program (qeflzw_options.h): the shell's
// conventions around the same conversion as the three-argument form. Status
// 0 when the output holds the image in the asked form, 1 when it could not
// be made (one line on standard error says why), 2 for a usage error.
#include <cstdio>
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

// What a failed conversion means, in words.
const char* cause(ConvertResult r) {
  switch (r) {
    case ConvertResult::kDone: return "converted";
    case ConvertResult::kInputNotOpened: return "cannot be opened for reading";
    case ConvertResult::kOutputNotCreated: return "the output cannot be created";
    case ConvertResult::kNoMemory: return "not enough memory";
    case ConvertResult::kOtherCompression: return "holds no image in LZW or uncompressed";
    case ConvertResult::kAlreadyCompressed: return "is LZW already";
    case ConvertResult::kAlreadyUncompressed: return "is uncompressed already";
    case ConvertResult::kWrongArguments: return "wrong arguments";
    case ConvertResult::kNotTiff: return "not a TIFF file";
    case ConvertResult::kUnsupported: return "a layout the converter does not handle";
    case ConvertResult::kDamaged: return "damaged: an offset, count or LZW stream is not valid";
    case ConvertResult::kWriteFailed: return "the output could not be written whole";
    case ConvertResult::kSameFile: return "the output is the input file itself";
  }
  return "failed";
}

int convert_one(const QeflzwOptions& o) {
  ConvertOptions options;
  options.mode = o.to == QeflzwOptions::Target::kLzw ? ConvertMode::kCompressOnly
                                                     : ConvertMode::kDecompressOnly;
  options.refuse_nothing_to_convert = false;
  options.predictor = o.predictor;
  options.strip_size = o.strip_size;
  options.keep_strips = o.keep_strips;
  const std::string& in = o.operands[0];
  const std::string& out = o.operands[1];
  ConvertReport report;
  ConvertResult r = qeflzw_convert_file(in.c_str(), out.c_str(), options, &report);
  if (r != ConvertResult::kDone) {
    std::fprintf(stderr, "qeflzw: %s: %s (status %d of the three-argument form)\n", in.c_str(),
                 cause(r), static_cast<int>(r) & 0xFF);
    return kExitFailed;
  }
  if (o.verbose)
    std::fprintf(stderr, "qeflzw: %s -> %s: %llu pages converted, %llu copied; %llu bytes in, %llu out\n",
                 in.c_str(), out.c_str(), static_cast<unsigned long long>(report.pages_converted),
                 static_cast<unsigned long long>(report.pages_copied),
                 static_cast<unsigned long long>(report.bytes_in),
                 static_cast<unsigned long long>(report.bytes_out));
  return kExitDone;
}

}  // namespace

int qeflzw_cli(int argc, const char* const* argv) {
  QeflzwOptions o;
  std::string error = qeflzw_parse_options(argc, argv, &o);
  if (!error.empty()) return usage_error(error);
  switch (o.form) {
    case QeflzwOptions::Form::kHelp:
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    case QeflzwOptions::Form::kVersion:
      std::printf("qeflzw (Solvane Studio installation set) %s\n", sv_version());
      return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    case QeflzwOptions::Form::kBatch:
      return usage_error("-o DIR is not built yet");
    case QeflzwOptions::Form::kConvert:
      return convert_one(o);
  }
  return kExitUsage;
}
