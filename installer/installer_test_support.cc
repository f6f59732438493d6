/*
 * Backs the installer tests with temporary folders that stand for DOS drives, and with a host that
 * can fail chosen calls. The drives live in one shared pointer: init() fills it once, and root_a()
 * and root_c() dereference it, so they need init() or fresh_target() to have run first.
 */
#include "installer/installer_test_support.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/dos/temp_drives_test_support.h"

namespace fs = std::filesystem;

namespace installer_test {
namespace {
// The drives of the whole test program, removed when it ends.
std::unique_ptr<dos_test::TempDrives> drives;
}  // namespace

void init() {
  if (drives) return;
  drives = std::make_unique<dos_test::TempDrives>();
  dos_test::TempDrives::start_in(drives->c);
}

const std::string& root_a() { return drives->a; }
const std::string& root_c() { return drives->c; }

std::string fresh_target(const std::string& name) {
  init();
  for (const auto& entry : fs::directory_iterator(root_a())) fs::remove_all(entry.path());
  std::string host = root_c() + "/" + name;
  fs::remove_all(host);
  fs::create_directories(host);
  unsigned count = 0;
  // The path given to chdir below has no drive letter, so C: (drive 3, counting A: as 1) must be
  // current first.
  dos::_dos_setdrive(3, &count);
  dos::chdir(("\\" + name).c_str());
  return host;
}

void write_file(const std::string& path, std::string_view bytes) {
  dos_test::TempDrives::write(path, bytes);
}

std::string read_file(const std::string& path) { return dos_test::TempDrives::read(path); }

bool exists(const std::string& path) { return fs::exists(path); }

int FaultyHost::open(const std::string& path, int flags, int mode) {
  // The hook runs before the real open, so a refused open neither creates nor truncates the file.
  if (int error = open_error ? open_error(path, flags) : 0) return errno = error, -1;
  int fd = Host::open(path, flags, mode);
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

ssize_t FaultyHost::read(int fd, void* buffer, size_t size) {
  // The count check lets handles that open() did not record pass through, and keeps paths_[fd]
  // from adding an empty entry.
  if (int error = read_error && paths_.count(fd) ? read_error(paths_[fd]) : 0)
    return errno = error, -1;
  return Host::read(fd, buffer, size);
}

ssize_t FaultyHost::write(int fd, const void* buffer, size_t size) {
  if (int error = write_error && paths_.count(fd) ? write_error(paths_[fd]) : 0)
    return errno = error, -1;
  return Host::write(fd, buffer, size);
}

std::string pack_stored(std::string_view data, uint8_t dictionary) {
  std::string out{'\0', static_cast<char>(dictionary)};
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int count) {
    // Bits fill from the low end: for a first byte 0x41, the flag 0 and the byte give 0x82, with
    // one 0 bit carried over.
    acc |= value << bits;
    bits += count;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (unsigned char c : data) {
    put(0, 1);  // literal flag
    put(c, 8);  // the byte, lowest bit first
  }
  put(1, 1);     // copy-or-end flag
  put(0, 7);     // length class 15 (code 0000000)
  put(0xFF, 8);  // extra bits 255: length 519, the end code
  if (bits) put(0, 8 - bits);
  // Only empty data gets here with 4 bytes, two of header and two of end code; one literal already
  // makes 6.
  if (out.size() <= 4) out.push_back('\0');
  return out;
}

std::string screen_row(const con::Console& console, int row) {
  // A blank row comes back as an empty string.
  std::string text = console.row_text(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace installer_test
