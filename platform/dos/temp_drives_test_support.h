// Temporary host folders as drives A: and C:, the map set through the
// environment: the one base of the test drives of the DOS layer's tests
// (drives_test_support.h) and of the installer's (installer/installer_test_support.h).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/dos_test_support.h"

namespace dos_test {

namespace fs = std::filesystem;

/// Unsets DOSDRIVE_A ... DOSDRIVE_Z and their _FREE variables.
inline void clear_map() {
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string var = std::string("DOSDRIVE_") + l;
    unsetenv(var.c_str());
    unsetenv((var + "_FREE").c_str());
  }
}

/// A fresh temporary folder `base` holding `a` and `c`, which DOSDRIVE_A
/// and DOSDRIVE_C name (every other drive unmapped). Removed, with all in
/// it, when the object goes; the map stays as it is then.
class TempDrives {
 public:
  TempDrives() {
    char pattern[] = "/tmp/sv-drives-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder for the drives");
    base = fs::canonical(pattern).string();
    a = base + "/a";
    c = base + "/c";
    fs::create_directories(a);
    fs::create_directories(c);
    clear_map();
    setenv("DOSDRIVE_A", a.c_str(), 1);
    setenv("DOSDRIVE_C", c.c_str(), 1);
  }
  ~TempDrives() {
    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(base, ignored);
  }
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  /// Starts the DOS layer afresh with `folder` as the working folder;
  /// false when it refuses to start.
  static bool start_in(const std::string& folder) {
    fs::current_path(folder);
    dos::testing::reset();
    return dos::init();
  }

  /// Writes `bytes` to the host file `path`, making its folders.
  static void write(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  /// The bytes of the host file `path` (empty when it is not there).
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string base, a, c;
};

}  // namespace dos_test
