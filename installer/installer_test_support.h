// Test support: DOS drives in temporary folders, a host whose calls on
// chosen files fail, screen rows read back, and packed streams made
// without an encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/dos/host.h"

namespace installer_test {

/// Makes drives A: and C: as fresh temporary folders (dos_test::TempDrives,
/// removed when the program ends), points DOSDRIVE_A and DOSDRIVE_C at
/// them and starts the DOS layer on C:. Once per process.
void init();

/// The host folders of A: and C:.
const std::string& root_a();
const std::string& root_c();

/// Empties A:, makes C:\<name> fresh and makes it the current directory.
/// Returns its host path.
std::string fresh_target(const std::string& name);

/// Writes `bytes` to the host file `path`, making its folders.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

/// A host whose opens, reads or writes of chosen files fail: a full,
/// read-only or damaged disk. Each hook gives the errno to fail the call
/// with for a host path, or 0 to let it go on (a hook may just look).
class FaultyHost : public dos::Host {
 public:
  std::function<int(const std::string& path, int flags)> open_error;
  std::function<int(const std::string& path)> read_error, write_error;

  int open(const std::string& path, int flags, int mode) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* buffer, size_t size) override;

 private:
  std::map<int, std::string> paths_;  // the host path of each open handle
};

/// A valid packed stream of `data` with every byte a stored literal
/// (literal byte 0, dictionary byte `dictionary`), ended by the end code;
/// padded to 5 bytes, since a first read of 4 bytes or fewer is refused.
std::string pack_stored(std::string_view data, uint8_t dictionary = 4);

/// Text of `console`'s row `row` (columns 1 to 80) with trailing blanks cut.
std::string screen_row(const con::Console& console, int row);

}  // namespace installer_test
