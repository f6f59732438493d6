// svpack: packs a file into the packed format the installer unpacks, or
// unpacks one, in a few MB of memory whatever the size of the file.
//
//   svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack (binary literals,
//                                                   dictionary 4096 unless told)
//   svpack -x INPUT OUTPUT                          unpack
//   svpack --help | --version
//
// "-" as INPUT is standard input, as OUTPUT standard output; packed data
// are neither written to a terminal nor read from one.  While a run lasts
// more than a second, standard error shows how far it has read, when it
// is a terminal (progress.h).  A named OUTPUT is written to a temporary
// file beside it and renamed into place only when everything went well
// (pending_output.h), so a failed or interrupted run leaves no OUTPUT
// behind (and an existing one untouched); a device or FIFO is written as
// it stands.  Exit status: 0 done; with -x, 1 to 4 are the decoder's
// results (bad dictionary byte, bad literal byte, packed file of 4 bytes
// or fewer, corrupt or cut-off data); 10 usage; 11 INPUT cannot be read;
// 12 OUTPUT cannot be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dcl/dcl.h"
#include "platform/full_io.h"
#include "platform/version.h"
#include "tools/svpack/pending_output.h"
#include "tools/svpack/progress.h"

namespace {

constexpr int kExitUsage = 10;
constexpr int kExitInput = 11;
constexpr int kExitOutput = 12;

const char kHelp[] =
    "Usage: svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack\n"
    "  or:  svpack -x INPUT OUTPUT                          unpack\n"
    "Pack a file in the \"implode\" packed-file format the installer unpacks, or\n"
    "unpack one.\n"
    "\n"
    "  -a           code the literal bytes (smaller for text; default: raw)\n"
    "  -d SIZE      dictionary of 1024, 2048 or 4096 bytes (default 4096)\n"
    "  -x           unpack INPUT (the packed file says how it was packed)\n"
    "  -h, --help   show this help and end\n"
    "  --version    show the version and end\n"
    "\n"
    "INPUT '-' reads standard input, OUTPUT '-' writes standard output; packed\n"
    "data are not written to a terminal, nor read from one. A named OUTPUT is\n"
    "replaced only once it is whole.\n"
    "Exit status: 0 done; 1-4 (-x) the packed data are bad: 1 dictionary byte,\n"
    "2 literal byte, 3 four bytes or fewer, 4 corrupt or cut off; 10 wrong usage;\n"
    "11 INPUT cannot be read; 12 OUTPUT cannot be written. See svpack(1).\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "svpack: %s\nTry 'svpack --help' for more information.\n", why.c_str());
  return kExitUsage;
}

// --help and --version: on standard output; a failed write is a failure.
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "svpack: standard output could not be written: %s\n", std::strerror(errno));
  return kExitOutput;
}

// The file svpack reads: INPUT, or standard input for "-".
class Input {
 public:
  explicit Input(const std::string& name) : name_(svpack::shown_name(name, true)) {
    fd_ = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY);
    if (fd_ < 0) svpack::complain(name_, "cannot open", errno);
  }

  // The size to show progress against: a regular file's, else unknown.
  uint64_t size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  }

  void show_progress(svpack::Progress* progress) { progress_ = progress; }
  ~Input() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Fills buffer as far as the input goes: a pipe's short reads are
  // joined, so the decoder's first read sees the whole header; after the
  // end (a terminal's Ctrl-D) it is not read again.  A failed read looks
  // like the end of the input to the codec; failed() tells.
  std::size_t read(void* buffer, std::size_t size) {
    if (ended_) return 0;
    std::size_t got = full_io::read_all(fd_, buffer, size, &error_);
    ended_ = got < size;
    if (progress_) progress_->advance(got);
    return got;
  }

  // True (and says so on standard error) if a read failed.
  bool failed() const {
    if (error_ != 0) svpack::complain(name_, "read failed", error_);
    return error_ != 0;
  }

 private:
  std::string name_;
  int fd_;
  int error_ = 0;
  bool ended_ = false;
  svpack::Progress* progress_ = nullptr;
};

// Progress goes to standard error when that is a terminal, but not over
// unpacked data on the same screen.
bool progress_wanted(const std::string& out) {
  return isatty(STDERR_FILENO) && !(out == "-" && isatty(STDOUT_FILENO));
}

struct Io {
  Input* input;
  svpack::PendingOutput* output;
};

std::size_t read_to_pack(std::uint8_t* buffer, std::size_t size, void* context) {
  return static_cast<Io*>(context)->input->read(buffer, size);
}

bool write_packed(const std::uint8_t* data, std::size_t size, void* context) {
  return static_cast<Io*>(context)->output->write(data, size);
}

int pack(const std::string& in, const std::string& out, dcl::ImplodeOptions options) {
  Input input(in);
  if (!input.is_open()) return kExitInput;
  svpack::PendingOutput output(out);
  if (!output.open()) return kExitOutput;
  Io io{&input, &output};
  svpack::Progress progress(svpack::shown_name(in, true), input.size(), progress_wanted(out));
  input.show_progress(&progress);
  // A refused write is kept by the output and reported by commit().
  dcl::implode(read_to_pack, write_packed, &io, options);
  progress.clear();
  if (input.failed()) return kExitInput;
  return output.commit() ? 0 : kExitOutput;
}

unsigned read_packed(char* buffer, unsigned* size, void* context) {
  return static_cast<unsigned>(static_cast<Io*>(context)->input->read(buffer, *size));
}

unsigned write_unpacked(char* buffer, unsigned* size, void* context) {
  return static_cast<Io*>(context)->output->write(buffer, *size) ? *size : 0;
}

const char* result_text(unsigned result) {
  switch (result) {
    case dcl::kExplodeBadDictionary: return "dictionary-size byte is not 4, 5 or 6";
    case dcl::kExplodeBadLiteral: return "literal-coding byte is neither 0 nor 1";
    case dcl::kExplodeShortInput: return "packed file of 4 bytes or fewer";
    case dcl::kExplodeCorrupt: return "corrupt or cut-off packed data";
    default: return "unknown decoder result";
  }
}

int unpack(const std::string& in, const std::string& out) {
  Input input(in);
  if (!input.is_open()) return kExitInput;
  svpack::PendingOutput output(out);
  if (!output.open()) return kExitOutput;
  Io io{&input, &output};
  svpack::Progress progress(svpack::shown_name(in, true), input.size(), progress_wanted(out));
  input.show_progress(&progress);
  alignas(16) char work[dcl::kExplodeWorkSize];
  unsigned result = dcl::explode(read_packed, write_unpacked, work, &io);
  progress.clear();
  if (input.failed()) return kExitInput;
  if (result != dcl::kExplodeOk) {
    std::fprintf(stderr, "svpack: %s: %s (result %u)\n", svpack::shown_name(in, true).c_str(),
                 result_text(result), result);
    return static_cast<int>(result);
  }
  return output.commit() ? 0 : kExitOutput;
}

// The command line, read in one pass: short options alone or together
// ("-ax", "-d1024", "-d 1024"), anywhere among the operands; "--" ends
// them, and "-" is an operand.
struct CommandLine {
  bool extract = false;
  bool dictionary_given = false;
  bool help = false, version = false;
  dcl::ImplodeOptions options;
  std::vector<std::string> operands;
};

std::string set_dictionary(std::string_view d, CommandLine* line) {
  if (d == "1024") line->options.dictionary = dcl::DictionarySize::k1024;
  else if (d == "2048") line->options.dictionary = dcl::DictionarySize::k2048;
  else if (d == "4096") line->options.dictionary = dcl::DictionarySize::k4096;
  else return "the dictionary size is 1024, 2048 or 4096, not '" + std::string(d) + "'";
  line->dictionary_given = true;
  return "";
}

// "" when the line is usable, else the usage error in words.
std::string parse(int argc, char** argv, CommandLine* line) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      line->operands.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help") {
      line->help = true;
    } else if (arg == "--version") {
      line->version = true;
    } else if (arg[1] == '-') {
      return "unknown option '" + std::string(arg.substr(0, arg.find('='))) + "'";
    } else {
      for (size_t k = 1; k < arg.size(); ++k) {
        char c = arg[k];
        if (c == 'a') {
          line->options.literals = dcl::LiteralCoding::kAscii;
        } else if (c == 'x') {
          line->extract = true;
        } else if (c == 'h') {
          line->help = true;
        } else if (c == 'd') {
          std::string_view value = arg.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= argc) return "option '-d' needs a value (1024, 2048 or 4096)";
            value = argv[++i];
          }
          std::string error = set_dictionary(value, line);
          if (!error.empty()) return error;
          break;
        } else {
          return "unknown option '-" + std::string(1, c) + "'";
        }
      }
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error = parse(argc, argv, &line);
  if (!error.empty()) return usage(error);
  if (line.help) return print(kHelp);
  if (line.version) return print(std::string("svpack (Solvane Studio installation set) ") + sv_version() + "\n");
  size_t n = line.operands.size();
  if (n != 2)
    return usage(n == 0   ? "INPUT and OUTPUT are missing"
                 : n == 1 ? "OUTPUT is missing"
                          : "one INPUT and one OUTPUT are taken, not " + std::to_string(n) + " operands");
  if (line.extract && (line.dictionary_given || line.options.literals != dcl::LiteralCoding::kBinary))
    return usage("-a and -d are for packing; the packed file says how it was packed");
  const std::string& in = line.operands[0];
  const std::string& out = line.operands[1];
  if (progress_wanted(out)) svpack::wipe_progress_on_ending_signals();
  // Packed bytes mean nothing on a screen, and none can be typed.
  if (!line.extract && out == "-" && isatty(STDOUT_FILENO))
    return usage("packed data are not written to a terminal (redirect standard output, or name OUTPUT)");
  if (line.extract && in == "-" && isatty(STDIN_FILENO))
    return usage("packed data are not read from a terminal (redirect standard input, or name INPUT)");
  return line.extract ? unpack(in, out) : pack(in, out, line.options);
}
