// The list unpacker.
//
// For each name of the list: open the packed file, create "test.ext",
// explode one into the other, then delete the packed file and give
// "test.ext" its name. The packed file is the only copy of the data in the
// target directory, so it is deleted only once "test.ext" holds a complete
// decoding: a damaged stream or a failed write keeps it and removes
// "test.ext"; a rename that fails after the delete leaves the data in
// "test.ext" and stops the list, so that no next name empties it.

#include "installer/unpack_list.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/dcl/dcl.h"
#include "platform/dos/dos.h"
#include "platform/full_io.h"

namespace {

constexpr const char* kTempName = "test.ext";
// A name is read into an 80-byte buffer with its terminating zero.
constexpr std::size_t kMaxName = 79;

// The two handles the callbacks work on. explode hands the callbacks only a
// buffer and a size, so they live here, set by unpack_one around one call.
struct CallbackFiles {
  int packed = -1;
  int temp = -1;
  bool write_failed = false;
};
CallbackFiles files;

// The next run of non-blank characters of the list. Returns false at the
// end of the list. `too_long` is set, and the whole run consumed, when the
// name does not fit the 80-byte buffer.
bool next_name(FILE* list, std::string& name, bool& too_long) {
  name.clear();
  too_long = false;
  int c;
  while ((c = std::fgetc(list)) != EOF &&
         (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
          c == '\v' || c == 0x1A))  // DOS editors end text files with ^Z
  {
  }
  if (c == EOF) return false;
  do {
    if (name.size() < kMaxName) name.push_back(static_cast<char>(c));
    else too_long = true;
    c = std::fgetc(list);
  } while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' &&
           c != '\f' && c != '\v' && c != 0x1A);
  return true;
}

enum class Step { kNext, kStop };

// Unpacks one named file. Every way out closes both handles.
Step unpack_one(const std::string& name, char* work, UnpackTally& tally) {
  files.packed = dos::open(name.c_str(), O_RDONLY);
  if (files.packed < 0) {
    con::printf("Unable to open compress input file\n");
    tally.failed.push_back(name);
    return Step::kStop;
  }
  files.temp = dos::creat(kTempName);
  if (files.temp < 0) {
    // Without "test.ext" nothing can be decoded; the list stops as it does
    // for a packed file that cannot be opened.
    dos::close(files.packed);
    files.packed = -1;
    con::printf("Unable to create temporary file %s\n", kTempName);
    tally.failed.push_back(name);
    return Step::kStop;
  }
  files.write_failed = false;

  unsigned result = dcl::explode(read_packed, write_unpacked, work);

  dos::close(files.packed);
  files.packed = -1;
  if (dos::close(files.temp) != 0) files.write_failed = true;
  files.temp = -1;

  if (result != dcl::kExplodeOk || files.write_failed) {
    // The packed file stays as it was; the partial decoding goes.
    if (result != dcl::kExplodeOk)
      con::printf("Error in compressed file : %s !", name.c_str());
    else
      con::printf("Unable to write unpacked file : %s !", name.c_str());
    dos::remove(kTempName);
    tally.failed.push_back(name);
    return Step::kNext;
  }
  if (dos::remove(name.c_str()) != 0) {
    con::printf("Unable to replace file : %s !", name.c_str());
    dos::remove(kTempName);
    tally.failed.push_back(name);
    return Step::kNext;
  }
  if (dos::rename(kTempName, name.c_str()) != 0) {
    // The packed file is gone and "test.ext" holds its only copy: stop, so
    // that no next name creates "test.ext" anew and empties it.
    con::printf("Unpacked file left in %s : %s !", kTempName, name.c_str());
    tally.failed.push_back(name);
    return Step::kStop;
  }
  ++tally.unpacked;
  return Step::kNext;
}

}  // namespace

unsigned read_packed(char* buffer, unsigned* size) {
  // A regular file gives all it has in one read; read_all only guards
  // against interrupted or partial reads. A failed read ends the data.
  return static_cast<unsigned>(full_io::read_all(files.packed, buffer, *size));
}

unsigned write_unpacked(char* buffer, unsigned* size) {
  unsigned put = static_cast<unsigned>(full_io::write_all(files.temp, buffer, *size));
  // explode does not look at the result; unpack_one does look at this.
  if (put != *size) files.write_failed = true;
  return put;
}

int16_t unpack_list(const char* list_name, UnpackTally* tally_out) {
  UnpackTally tally;
  FILE* list = dos::fopen(list_name, "rt");
  if (!list) {
    con::printf("Unable to get %s file", list_name);
    if (tally_out) *tally_out = tally;
    return -1;
  }
  tally.list_opened = true;

  std::unique_ptr<char[]> work(new (std::nothrow) char[dcl::kExplodeWorkSize]);
  if (!work) {
    con::printf("Unable to allocate work buffer\n");
    tally.stopped = true;
  } else {
    std::string name;
    bool too_long = false;
    while (next_name(list, name, too_long)) {
      if (too_long) {
        con::printf("File name too long : %s... !", name.c_str());
        tally.failed.push_back(name + "...");
        continue;
      }
      if (unpack_one(name, work.get(), tally) == Step::kStop) {
        tally.stopped = true;
        break;
      }
    }
  }

  work.reset();
  std::fclose(list);
  dos::remove(list_name);
  if (tally_out) *tally_out = tally;
  return 0;
}
