// svpack: packs a file into the packed format the installer unpacks, or
// unpacks one, in a few MB of memory whatever the size of the file.
//
//   svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack (binary literals,
//                                                   dictionary 4096 unless told)
//   svpack -x INPUT OUTPUT                          unpack
//
// "-" as INPUT is standard input, as OUTPUT standard output.  A named OUTPUT
// is written to a temporary file beside it and renamed into place only when
// everything went well (pending_output.h), so a failed or interrupted run
// leaves no OUTPUT behind (and an existing one untouched); a device or FIFO
// is written as it stands.  Exit status: 0
// done; with -x, 1 to 4 are the decoder's results (bad dictionary byte, bad
// literal byte, packed file of 4 bytes or fewer, corrupt or cut-off data);
// 10 usage; 11 INPUT cannot be read; 12 OUTPUT cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dcl/dcl.h"
#include "platform/full_io.h"
#include "tools/svpack/pending_output.h"

namespace {

constexpr int kExitUsage = 10;
constexpr int kExitInput = 11;
constexpr int kExitOutput = 12;

const char kUsage[] =
    "usage: svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack\n"
    "       svpack -x INPUT OUTPUT                          unpack\n"
    "INPUT or OUTPUT \"-\": standard input or output\n";

int usage(const char* why) {
  std::fprintf(stderr, "svpack: %s\n%s", why, kUsage);
  return kExitUsage;
}

// The file svpack reads: INPUT, or standard input for "-".
class Input {
 public:
  explicit Input(const std::string& name) : name_(svpack::shown_name(name, true)) {
    fd_ = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY);
    if (fd_ < 0) svpack::complain(name_, "cannot open", errno);
  }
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
};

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
  // A refused write is kept by the output and reported by commit().
  dcl::implode(read_to_pack, write_packed, &io, options);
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
  alignas(16) char work[dcl::kExplodeWorkSize];
  unsigned result = dcl::explode(read_packed, write_unpacked, work, &io);
  if (input.failed()) return kExitInput;
  if (result != dcl::kExplodeOk) {
    std::fprintf(stderr, "svpack: %s: %s (result %u)\n", svpack::shown_name(in, true).c_str(),
                 result_text(result), result);
    return static_cast<int>(result);
  }
  return output.commit() ? 0 : kExitOutput;
}

}  // namespace

int main(int argc, char** argv) {
  bool extract = false;
  bool dictionary_given = false;
  dcl::ImplodeOptions options;
  int opt;
  opterr = 0;
  while ((opt = ::getopt(argc, argv, "ad:x")) != -1) {
    switch (opt) {
      case 'a':
        options.literals = dcl::LiteralCoding::kAscii;
        break;
      case 'd': {
        std::string d = optarg;
        if (d == "1024") options.dictionary = dcl::DictionarySize::k1024;
        else if (d == "2048") options.dictionary = dcl::DictionarySize::k2048;
        else if (d == "4096") options.dictionary = dcl::DictionarySize::k4096;
        else return usage("the dictionary size is 1024, 2048 or 4096");
        dictionary_given = true;
        break;
      }
      case 'x':
        extract = true;
        break;
      default:
        return usage("unknown option or missing value");
    }
  }
  if (argc - optind != 2) return usage("INPUT and OUTPUT are needed");
  if (extract && (dictionary_given || options.literals != dcl::LiteralCoding::kBinary))
    return usage("-a and -d are for packing; the packed file says how it was packed");
  std::string in = argv[optind], out = argv[optind + 1];
  return extract ? unpack(in, out) : pack(in, out, options);
}
