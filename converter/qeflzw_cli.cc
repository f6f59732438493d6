// The option form of the program (qeflzw_options.h): the shell's
// conventions around the same conversion as the three-argument form. Status
// 0 when the output holds the image in the asked form, 1 when it could not
// be made (one line on standard error says why), 2 for a usage error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/qeflzw.h"
#include "converter/qeflzw_batch.h"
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

// After --help or --version: a failed write to standard output is a
// failure, said as one.
int printed() {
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
// system said. One call, so that the line goes out in one write.
void say_failure(const std::string& in, const std::string& out, ConvertResult r, const ConvertFault& f) {
  bool by_output = f.file == ConvertFault::File::kOutput;
  bool out_named = by_output && !standard_stream(out);
  std::fprintf(stderr, "qeflzw: %s: %s%s%s%s%s%s%s%s (status %d of the three-argument form)\n",
               standard_stream(in) ? "standard input" : in.c_str(),
               !by_output ? "" : out_named ? "the output '" : "standard output ", out_named ? out.c_str() : "",
               out_named ? "' " : "", *f.what ? f.what : cause(r), *f.folder ? " " : "", f.folder,
               f.error ? ": " : "", f.error ? std::strerror(f.error) : "", static_cast<int>(r) & 0xFF);
}

// -v: what was done, on one line.
void say_done(const std::string& in, const std::string& out, const ConvertReport& report) {
  auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  char copied[64] = "";
  if (report.pages_copied > 0)
    std::snprintf(copied, sizeof copied, ", %llu %s", n(report.pages_copied),
                  report.pages_copied == 1 ? "page copied as it was" : "pages copied as they were");
  std::fprintf(stderr, "qeflzw: %s -> %s: %llu page%s converted%s, on %u thread%s; %llu byte%s in, %llu out%s\n",
               standard_stream(in) ? "standard input" : in.c_str(),
               standard_stream(out) ? "standard output" : out.c_str(), n(report.pages_converted),
               report.pages_converted == 1 ? "" : "s", copied, report.threads, report.threads == 1 ? "" : "s",
               n(report.bytes_in), report.bytes_in == 1 ? "" : "s", n(report.bytes_out),
               report.written_as_bigtiff ? ", written as BigTIFF (past the 4 GiB of a TIFF file)" : "");
}

// The conversion the options ask for.
ConvertOptions conversion_of(const QeflzwOptions& o) {
  ConvertOptions options;
  options.mode = o.to == QeflzwOptions::Target::kLzw ? ConvertMode::kCompressOnly
                                                     : ConvertMode::kDecompressOnly;
  // A page already in the asked form is copied as it is: "make everything
  // LZW" needs no special case.
  options.refuse_nothing_to_convert = false;
  // An output past the 4 GiB a TIFF file can address is made a BigTIFF
  // file rather than refused.
  options.bigtiff_when_large = true;
  options.predictor = o.predictor;
  options.strip_size = o.strip_size;
  options.keep_strips = o.keep_strips;
  return options;
}

int convert_one(const QeflzwOptions& o) {
  const std::string& in = o.operands[0];
  const std::string& out = o.operands[1];
  ConvertReport report;
  ConvertFault fault;
  ConvertResult r = qeflzw_convert_file(standard_stream(in) ? nullptr : in.c_str(),
                                        standard_stream(out) ? nullptr : out.c_str(), conversion_of(o),
                                        &report, &fault);
  if (r != ConvertResult::kDone) {
    say_failure(in, out, r, fault);
    return kExitFailed;
  }
  if (o.verbose) say_done(in, out, report);
  return kExitDone;
}

// -o DIR: every FILE into DIR/its name. Two FILEs of one name, or a DIR
// that is no folder, are refused before anything is written.
int convert_batch(const QeflzwOptions& o) {
  struct stat st {};
  if (stat(o.output_dir.c_str(), &st) != 0)
    return usage_error("-o " + o.output_dir + ": " + (errno == ENOENT ? "no such folder" : std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return usage_error("-o " + o.output_dir + ": not a folder");
  auto [first, second] = batch_same_output(o.operands);
  if (first != second)
    return usage_error("'" + o.operands[first] + "' and '" + o.operands[second] + "' would both be written to " +
                       batch_output_name(o.output_dir, o.operands[second]));
  size_t failed = qeflzw_convert_batch(o.operands, o.output_dir, conversion_of(o), [&o](const BatchOutcome& b) {
    if (b.result != ConvertResult::kDone) say_failure(*b.in, b.out, b.result, b.fault);
    else if (o.verbose) say_done(*b.in, b.out, b.report);
  });
  return failed == 0 ? kExitDone : kExitFailed;
}

}  // namespace

int qeflzw_cli(int argc, const char* const* argv) {
  QeflzwOptions o;
  std::string error = qeflzw_parse_options(argc, argv, &o);
  if (!error.empty()) return usage_error(error);
  switch (o.form) {
    case QeflzwOptions::Form::kHelp:
      std::fputs(kHelp, stdout);
      return printed();
    case QeflzwOptions::Form::kVersion:
      std::printf("qeflzw (Solvane Studio installation set) %s\n", sv_version());
      return printed();
    case QeflzwOptions::Form::kBatch:
      return convert_batch(o);
    case QeflzwOptions::Form::kConvert:
      return convert_one(o);
  }
  return kExitUsage;
}
