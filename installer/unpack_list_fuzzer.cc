// Fuzz target: any bytes as a packed file named in a list. Whatever the
// bytes, the file is either replaced by a complete decoding or left as it
// was, and no "test.ext" stays behind.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "installer/unpack_list.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

// Drive C: for the whole run, removed at its end.
struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
} drive;
std::string& folder = drive.path;

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                              static_cast<std::streamsize>(size));
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (folder.empty()) {
    char pattern[] = "/tmp/sv-unpack-fuzz-XXXXXX";
    folder = mkdtemp(pattern);
    setenv("DOSDRIVE_C", folder.c_str(), 1);
    fs::current_path(folder);
    dos::init();
  }
  con::Console console;
  console.open_memory("");
  write(folder + "/PACKED.DAT", data, size);
  const std::string list = "PACKED.DAT\r\n";
  write(folder + "/LIST.MSG", reinterpret_cast<const uint8_t*>(list.data()), list.size());

  UnpackTally tally;
  if (unpack_list(console, "LIST.MSG", &tally) != 0) std::abort();
  if (fs::exists(folder + "/test.ext") || fs::exists(folder + "/LIST.MSG")) std::abort();
  const std::string after = read(folder + "/PACKED.DAT");
  const bool kept = after == std::string(reinterpret_cast<const char*>(data), size);
  if (tally.ok() != (tally.unpacked == 1)) std::abort();
  if (!tally.ok() && !kept) std::abort();  // a failure must leave the file as it was
  return 0;
}
