/*
 * Gives tests two DOS drives, A: and C:, as folders under one new temporary directory, with
 * helpers to fill, read and pack files. The roots are empty strings until init has run;
 * fresh_target calls it itself, so a test that starts there needs no other set-up.
 */
#include "installer/test_drives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace test_drives {
namespace {
std::string a_root, c_root;

// Removes the drives' folder when the test program ends.
struct Cleanup {
  std::string base;
  ~Cleanup() {
    if (!base.empty()) {
      std::error_code ignored;
      fs::remove_all(base, ignored);
    }
  }
} cleanup;
}  // namespace

void init() {
  // A filled c_root marks the set-up as done, so later calls keep the same folders.
  if (!c_root.empty()) return;
  char pattern[] = "/tmp/sv-drives-XXXXXX";
  std::string base = mkdtemp(pattern);
  cleanup.base = base;
  a_root = base + "/a";
  c_root = base + "/c";
  fs::create_directories(a_root);
  fs::create_directories(c_root);
  setenv("DOSDRIVE_A", a_root.c_str(), 1);
  setenv("DOSDRIVE_C", c_root.c_str(), 1);
  fs::current_path(c_root);
  dos::init();
}

const std::string& root_a() { return a_root; }
const std::string& root_c() { return c_root; }

// Empties A: whole but on C: only the named folder, so a nested name such as U1/DEMO leaves the
// files in U1 alone.
std::string fresh_target(const std::string& name) {
  init();
  for (const auto& entry : fs::directory_iterator(a_root)) fs::remove_all(entry.path());
  std::string host = c_root + "/" + name;
  fs::remove_all(host);
  fs::create_directories(host);
  unsigned drives = 0;
  dos::_dos_setdrive(3, &drives);
  dos::chdir(("\\" + name).c_str());
  return host;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as "", just like an empty one; exists tells them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool exists(const std::string& path) { return fs::exists(path); }

std::string pack_stored(std::string_view data, uint8_t dictionary) {
  std::string out{'\0', static_cast<char>(dictionary)};
  uint32_t acc = 0;
  int bits = 0;
  // Lowest bit first: after flag 0, the byte 0x41 makes acc 0x82, which goes out and leaves one
  // bit waiting.
  auto put = [&](uint32_t value, int count) {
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
  // Empty data makes two header bytes and a 16-bit end code, four in all; the zero brings it to
  // five.
  if (out.size() <= 4) out.push_back('\0');
  return out;
}

std::string screen_row(int row) {
  std::string text = con::row_text(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace test_drives
