// The program around the conversion: the three arguments, the input opened (and
// copied whole first when it cannot be read at offsets), the output
// prepared beside its name (output_file.h) and put in place only when the
// conversion has succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "converter/output_file.h"
#include "converter/qeflzw.h"
#include "platform/full_io.h"

namespace {

// A descriptor closed on every way out.
struct Descriptor {
  int fd;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// True when `head` (the first `n` bytes of a file) can begin a TIFF file:
// a byte-order mark and the version 42 (classic) or 43 (BigTIFF).
bool may_be_tiff(const char* head, size_t n) {
  if (n < 4) return false;
  if (head[0] == 'I' && head[1] == 'I') return (head[2] == 42 || head[2] == 43) && head[3] == 0;
  if (head[0] == 'M' && head[1] == 'M') return head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return false;
}

// The converter reads the input at offsets; a pipe, FIFO or terminal only
// gives its bytes in order, so they are copied into an unnamed temporary
// file first. A stream that does not begin as a TIFF file is copied no
// further than its first piece (the conversion then refuses it as not a
// TIFF), so an endless stream of anything else cannot fill the disk.
// Returns the copy's descriptor, or -1 when the input fails or the copy
// cannot be stored.
int copy_whole(int fd) {
  FILE* tmp = std::tmpfile();
  if (!tmp) return -1;
  int copy = dup(fileno(tmp));
  std::fclose(tmp);
  if (copy < 0) return -1;
  std::vector<char> buffer(1 << 16);
  for (bool first = true;; first = false) {
    int error = 0;
    size_t got = full_io::read_all(fd, buffer.data(), buffer.size(), &error);
    if (error != 0 || full_io::write_all(copy, buffer.data(), got) != got) break;
    if (got < buffer.size() || (first && !may_be_tiff(buffer.data(), got))) return copy;
  }
  close(copy);
  return -1;
}

}  // namespace

ConvertResult qeflzw_run(int argc, const char* const* argv) {
  if (argc != 4) return ConvertResult::kWrongArguments;
  ConvertOptions options;
  options.mode = qeflzw_mode(argv[3]);
  return qeflzw_convert_file(argv[1], argv[2], options);
}

ConvertResult qeflzw_convert_file(const char* input, const char* output,
                                  const ConvertOptions& options, ConvertReport* report) {
  Descriptor fin(open(input, O_RDONLY | O_CLOEXEC));
  struct stat in {};
  if (fin.fd < 0 || fstat(fin.fd, &in) != 0 || S_ISDIR(in.st_mode))
    return ConvertResult::kInputNotOpened;
  // Before the input is read: a refused output leaves a pipe's bytes unread.
  OutputFile out;
  switch (out.open(output, in)) {
    case OutputFile::Opened::kSameFile: return ConvertResult::kSameFile;
    case OutputFile::Opened::kNotCreated: return ConvertResult::kOutputNotCreated;
    case OutputFile::Opened::kOk: break;
  }
  bool in_order_only = lseek(fin.fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
  Descriptor copy(in_order_only ? copy_whole(fin.fd) : -1);
  if (in_order_only && copy.fd < 0) return ConvertResult::kInputNotOpened;

  ConvertResult r = qeflzw_convert(in_order_only ? copy.fd : fin.fd, out.fd(), options, report);
  if (r == ConvertResult::kDone && !out.commit()) r = ConvertResult::kWriteFailed;
  // After a failure `out` removes the new content: the old file stays.
  return r;
}
