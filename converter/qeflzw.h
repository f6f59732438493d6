// qeflzw: rewrites every image of a TIFF file from LZW to uncompressed, or
// from uncompressed to LZW.
//
// The conversion runs in-process on two open file descriptors, so tests and
// the fuzzer can call it without the program; `main` only turns the result
// into the process's exit code.
#pragma once

#include <cstdint>

/// Every way a conversion ends. The value is what the program passes to
/// exit; the process status is its low 8 bits (shown on the right).
enum class ConvertResult : int {
  kDone = 1,                ///<   1: the output holds the converted image
  kInputNotOpened = -2,     ///< 254: the input file cannot be opened
  kOutputNotCreated = -3,   ///< 253: the output file cannot be created
  kNoMemory = -4,           ///< 252: memory exhausted
  kOtherCompression = -5,   ///< 251: Compression is neither 1 nor 5, or absent
  kAlreadyCompressed = -6,  ///< 250: mode 1 on an LZW input
  kAlreadyUncompressed = -7,///< 249: mode 0 on an uncompressed input
  kWrongArguments = -8,     ///< 248: not exactly three arguments
  kNotTiff = -9,            ///< 247: the header is not a TIFF header
  // -10 (246, BigTIFF) and -11 (245, tiles) are converted now.
  kUnsupported = -12,       ///< 244: a layout the converter does not handle,
                            ///<      or a TIFF output that would pass 4 GiB
                            ///<      (unless bigtiff_when_large)
  kDamaged = -13,           ///< 243: offsets or counts past the end of the
                            ///<      file, bad geometry, corrupt LZW data
  kWriteFailed = -14,       ///< 242: the output could not be written whole
  kSameFile = -15,          ///< 241: the output is the input file itself
};

/// What the third argument asks for: only its first character counts.
enum class ConvertMode { kDecompressOnly, kCompressOnly, kToOther };

/// The mode named by the first character of `arg` ('0', '1', anything else).
ConvertMode qeflzw_mode(const char* arg);

/// How a conversion is done. The three-argument form takes the defaults
/// but for the mode; the option form (qeflzw_options.h) sets the rest.
struct ConvertOptions {
  ConvertMode mode = ConvertMode::kToOther;
  /// Modes 0 and 1 refuse a file with nothing to convert (250, 249); the
  /// option form copies such a file, which is then in the form asked for.
  bool refuse_nothing_to_convert = true;
  /// Compressing: horizontal differencing before LZW (Predictor 2; 3 for
  /// floating point samples), where the samples allow it.
  bool predictor = false;
  /// Output strips (of converted stripped images) of at most this many
  /// bytes of whole rows, at least one row; 0: the three-argument form's
  /// rule (compressing: at most 8192 bytes; decompressing: one a plane).
  uint32_t strip_size = 0;
  /// Output strips of the input's rows per strip (wins over strip_size).
  bool keep_strips = false;
  /// The most threads a page is coded on; 0: as QEFLZW_THREADS or the work
  /// says (chunk_pipeline.h).
  unsigned threads = 0;
  /// A TIFF (not BigTIFF) input whose output would pass 4 GiB is refused
  /// (244); with this, it is written as BigTIFF instead (a BigTIFF input
  /// gives a BigTIFF output either way).
  bool bigtiff_when_large = false;
};

/// What a conversion did, for the option form's -v.
struct ConvertReport {
  uint64_t pages_converted = 0;  ///< directories (pages, SubIFDs images) whose
                                 ///< image data was coded
  uint64_t pages_copied = 0;     ///< directories copied as they were
  uint64_t bytes_in = 0;         ///< size of the input file
  uint64_t bytes_out = 0;        ///< size of the output file
  unsigned threads = 0;          ///< the most threads one page was coded on
  bool written_as_bigtiff = false;  ///< a TIFF input written as BigTIFF
                                    ///< (bigtiff_when_large)
};

/// Which file a failed conversion found at fault, and what the system
/// said: for the option form's message (the result says the rest).
struct ConvertFault {
  enum class File { kNone, kInput, kOutput };
  File file = File::kNone;
  const char* what = "";    ///< the refusal in words ("is a directory"), or ""
  const char* folder = "";  ///< the folder `what` ends with ("... made in"), or ""
  int error = 0;            ///< errno of the call that failed, or 0
};

/// Converts the TIFF file open for reading on `fin` into `fout` (open for
/// reading and writing, empty, positioned at 0). Neither descriptor is
/// closed. After a failure `fout` may hold part of an image: the caller
/// discards it (qeflzw_run does). `report`, when given, is filled on
/// success; `fault` on failure: the output for a failed write (with the
/// errno of that write, whichever thread made it), no file for memory
/// exhausted, else the input.
ConvertResult qeflzw_convert(int fin, int fout, const ConvertOptions& options,
                             ConvertReport* report = nullptr, ConvertFault* fault = nullptr);
inline ConvertResult qeflzw_convert(int fin, int fout, ConvertMode mode) {
  ConvertOptions options;
  options.mode = mode;
  return qeflzw_convert(fin, fout, options);
}

/// Converts the file named `input` into the file named `output`: opens
/// them (an input that cannot be read at offsets is copied whole first),
/// converts, and closes them. The output takes the new image only on
/// success (output_file.h): after a failure an existing output is left as
/// it was; the input is never written. A null `input` is standard input
/// (refused when it is a terminal); a null `output` is standard output,
/// which gets the image only once it is whole (output_file.h; refused when
/// it is a terminal). `fault`, when given, is filled on failure.
ConvertResult qeflzw_convert_file(const char* input, const char* output,
                                  const ConvertOptions& options, ConvertReport* report = nullptr,
                                  ConvertFault* fault = nullptr);

/// The three-argument program: checks the arguments (argv[1] input,
/// argv[2] output, argv[3] mode), then qeflzw_convert_file.
ConvertResult qeflzw_run(int argc, const char* const* argv);

/// The option-form program (qeflzw_options.h): its exit status, 0 when
/// every output holds its image in the asked form, 1 when one could not be
/// made (said on standard error), 2 for a usage error.
int qeflzw_cli(int argc, const char* const* argv);
