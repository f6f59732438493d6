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
#include "converter/unnamed_temp.h"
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
// file first (unnamed_temp.h). A stream that does not begin as a TIFF file
// is copied no further than its first piece (the conversion then refuses
// it as not a TIFF), so an endless stream of anything else cannot fill the
// disk. Returns the copy's descriptor, or -1 when the input fails or the
// copy cannot be stored (*fault says which).
int copy_whole(int fd, ConvertFault* fault) {
  int copy = unnamed_temp_file();
  if (copy < 0) {
    *fault = {ConvertFault::File::kInput, "cannot be stored: no temporary file can be made in", temp_folder(), errno};
    return -1;
  }
  std::vector<char> buffer(1 << 16);
  for (bool first = true;; first = false) {
    int error = 0;
    size_t got = full_io::read_all(fd, buffer.data(), buffer.size(), &error);
    if (error != 0) {
      *fault = {ConvertFault::File::kInput, "could not be read", "", error};
      break;
    }
    if (full_io::write_all(copy, buffer.data(), got, &error) != got) {
      *fault = {ConvertFault::File::kInput, "could not be stored in a temporary file in", temp_folder(),
                error != 0 ? error : EIO};
      break;
    }
    if (got < buffer.size() || (first && !may_be_tiff(buffer.data(), got))) return copy;
  }
  close(copy);
  return -1;
}

// The input: the file named `input`, or standard input for null (a
// duplicate of it, so that closing it leaves the process's own alone).
int open_input(const char* input, ConvertFault* fault) {
  int fd = input ? open(input, O_RDONLY | O_CLOEXEC) : fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *fault = {ConvertFault::File::kInput, "cannot be opened", "", errno};
    return -1;
  }
  // A TIFF file is not typed in: a terminal would only wait for one.
  if (!input && isatty(fd)) {
    close(fd);
    *fault = {ConvertFault::File::kInput, "is a terminal", "", 0};
    return -1;
  }
  return fd;
}

}  // namespace

ConvertResult qeflzw_run(int argc, const char* const* argv) {
  if (argc != 4) return ConvertResult::kWrongArguments;
  ConvertOptions options;
  options.mode = qeflzw_mode(argv[3]);
  return qeflzw_convert_file(argv[1], argv[2], options);
}

ConvertResult qeflzw_convert_file(const char* input, const char* output,
                                  const ConvertOptions& options, ConvertReport* report,
                                  ConvertFault* fault) {
  ConvertFault ignored;
  if (!fault) fault = &ignored;
  *fault = ConvertFault{};
  Descriptor fin(open_input(input, fault));
  struct stat in {};
  if (fin.fd < 0) return ConvertResult::kInputNotOpened;
  if (fstat(fin.fd, &in) != 0) {
    *fault = {ConvertFault::File::kInput, "cannot be opened", "", errno};
    return ConvertResult::kInputNotOpened;
  }
  if (S_ISDIR(in.st_mode)) {
    *fault = {ConvertFault::File::kInput, "cannot be opened", "", EISDIR};
    return ConvertResult::kInputNotOpened;
  }
  // Before the input is read: a refused output leaves a pipe's bytes unread.
  OutputFile out;
  switch (output ? out.open(output, in) : out.open_standard_output(in)) {
    case OutputFile::Opened::kSameFile:
      *fault = {ConvertFault::File::kOutput, "is the input file itself", "", 0};
      return ConvertResult::kSameFile;
    case OutputFile::Opened::kNotCreated:
      *fault = {ConvertFault::File::kOutput, out.refusal(), out.refusal_folder(), out.error()};
      return ConvertResult::kOutputNotCreated;
    case OutputFile::Opened::kOk: break;
  }
  bool in_order_only = lseek(fin.fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
  Descriptor copy(in_order_only ? copy_whole(fin.fd, fault) : -1);
  if (in_order_only && copy.fd < 0) return ConvertResult::kInputNotOpened;

  ConvertResult r = qeflzw_convert(in_order_only ? copy.fd : fin.fd, out.fd(), options, report, fault);
  if (r == ConvertResult::kDone && !out.commit()) {
    r = ConvertResult::kWriteFailed;
    *fault = {ConvertFault::File::kOutput, "", "", out.error()};
  }
  // After a failure `out` removes the new content: the old file stays.
  return r;
}
