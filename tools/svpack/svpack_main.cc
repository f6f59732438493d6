// svpack: packs a file into the packed format the installer unpacks, or
// unpacks one.
//
//   svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack (binary literals,
//                                                   dictionary 4096 unless told)
//   svpack -x INPUT OUTPUT                          unpack
//
// OUTPUT is written to a temporary file beside it and renamed into place
// only when everything went well, so a failed run leaves no OUTPUT behind
// (and an existing one untouched).  Exit status: 0 done; with -x, 1 to 4 are
// the decoder's results (bad dictionary byte, bad literal byte, packed file
// of 4 bytes or fewer, corrupt or cut-off data); 10 usage; 11 INPUT cannot
// be read; 12 OUTPUT cannot be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"
#include "platform/full_io.h"

namespace {

constexpr int kExitUsage = 10;
constexpr int kExitInput = 11;
constexpr int kExitOutput = 12;

const char kUsage[] =
    "usage: svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT   pack\n"
    "       svpack -x INPUT OUTPUT                          unpack\n";

int usage(const char* why) {
  std::fprintf(stderr, "svpack: %s\n%s", why, kUsage);
  return kExitUsage;
}

void complain(const std::string& name, const char* what, int err) {
  std::fprintf(stderr, "svpack: %s: %s: %s\n", name.c_str(), what, std::strerror(err));
}

// A file being written under a temporary name beside its final one.
class PendingOutput {
 public:
  explicit PendingOutput(std::string name) : name_(std::move(name)) {}
  ~PendingOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  bool open() {
    std::string dir = ".";
    if (auto slash = name_.rfind('/'); slash != std::string::npos)
      dir = slash == 0 ? "/" : name_.substr(0, slash);
    std::string pattern = dir + "/.svpack-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) return fail("cannot create a file beside it");
    temp_ = buf.data();
    // mkstemp makes the file private; give it the mode a new file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
  }

  bool write(const void* data, std::size_t size) {
    if (error_ != 0) return false;
    int error = 0;
    if (full_io::write_all(fd_, data, size, &error) != size) error_ = error != 0 ? error : EIO;
    return error_ == 0;
  }

  // Closes the file and gives it its name; false (with a message) if any
  // write, the close or the rename failed.
  bool commit() {
    if (error_ != 0) return fail("write failed", error_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("write failed");
    if (::rename(temp_.c_str(), name_.c_str()) != 0) return fail("cannot be replaced");
    temp_.clear();
    return true;
  }

 private:
  bool fail(const char* what, int err = 0) {
    complain(name_, what, err ? err : errno);
    return false;
  }

  std::string name_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
};

bool read_whole(const std::string& name, std::vector<std::uint8_t>& data) {
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    complain(name, "cannot open", errno);
    return false;
  }
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complain(name, "read failed", errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

int pack(const std::string& in, const std::string& out, dcl::ImplodeOptions options) {
  std::vector<std::uint8_t> data;
  if (!read_whole(in, data)) return kExitInput;
  std::vector<std::uint8_t> packed = dcl::implode(data, options);
  PendingOutput output(out);
  if (!output.open()) return kExitOutput;
  output.write(packed.data(), packed.size());
  return output.commit() ? 0 : kExitOutput;
}

struct UnpackIo {
  int in_fd;
  int read_error;
  PendingOutput* output;
};

unsigned read_packed(char* buffer, unsigned* size, void* context) {
  auto& io = *static_cast<UnpackIo*>(context);
  for (;;) {
    ssize_t n = ::read(io.in_fd, buffer, *size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      io.read_error = errno;
      return 0;
    }
    return static_cast<unsigned>(n);
  }
}

unsigned write_unpacked(char* buffer, unsigned* size, void* context) {
  auto& io = *static_cast<UnpackIo*>(context);
  return io.output->write(buffer, *size) ? *size : 0;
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
  UnpackIo io{::open(in.c_str(), O_RDONLY), 0, nullptr};
  if (io.in_fd < 0) {
    complain(in, "cannot open", errno);
    return kExitInput;
  }
  PendingOutput output(out);
  if (!output.open()) {
    ::close(io.in_fd);
    return kExitOutput;
  }
  io.output = &output;
  alignas(16) char work[dcl::kExplodeWorkSize];
  unsigned result = dcl::explode(read_packed, write_unpacked, work, &io);
  ::close(io.in_fd);
  // A failed read looks like the end of the input to the decoder; report
  // it as what it is.
  if (io.read_error != 0) {
    complain(in, "read failed", io.read_error);
    return kExitInput;
  }
  if (result != dcl::kExplodeOk) {
    std::fprintf(stderr, "svpack: %s: %s (result %u)\n", in.c_str(), result_text(result), result);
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
