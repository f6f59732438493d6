// The list unpacker.
//
// For each name of the list: check that it is a bare name of the current
// directory, open the packed file, make the temporary file, explode one
// into the other, then delete the packed file and give the temporary file
// its name. The packed file is the only copy of the data in the target
// directory, so it is deleted only once the temporary file holds a complete
// decoding: a damaged stream or a failed write keeps it and removes the
// temporary file; a rename that fails after the delete leaves the data in
// the temporary file and stops the list, so that nothing overwrites it.
//
// The temporary file is made new (never an existing file emptied): "test.ext"
// when no entry has that name, else a free variant of it.

#include "installer/unpack_list.h"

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

// The two handles of one explode call, handed to the callbacks as explode's
// context.
struct CallbackFiles {
  int packed = -1;
  int temp = -1;
  bool write_failed = false;  // a write was short or failed
};

// Up to *size bytes from the packed file; 0 at its end or when the read
// fails (a failed read ends the packed data).
unsigned read_packed(char* buffer, unsigned* size, void* context) {
  auto& files = *static_cast<CallbackFiles*>(context);
  return static_cast<unsigned>(full_io::read_all(files.packed, buffer, *size));
}

// *size bytes to the temporary file; the bytes written. explode does not
// look at the result, so a short write is remembered for unpack_one.
unsigned write_unpacked(char* buffer, unsigned* size, void* context) {
  auto& files = *static_cast<CallbackFiles*>(context);
  unsigned put = static_cast<unsigned>(full_io::write_all(files.temp, buffer, *size));
  if (put != *size) files.write_failed = true;
  return put;
}

bool is_list_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
         c == 0x1A;  // DOS editors end text files with ^Z
}

// The next run of non-blank characters of the list. Returns false at the
// end of the list. `too_long` is set, and the whole run consumed, when the
// name does not fit the 80-byte buffer.
bool next_name(FILE* list, std::string& name, bool& too_long) {
  name.clear();
  too_long = false;
  int c;
  while ((c = std::fgetc(list)) != EOF && is_list_blank(c)) {
  }
  if (c == EOF) return false;
  do {
    if (name.size() < kMaxName) name.push_back(static_cast<char>(c));
    else too_long = true;
    c = std::fgetc(list);
  } while (c != EOF && !is_list_blank(c));
  return true;
}

// Starts the next line unless the cursor stands at its start already: a
// message "on its own line" after the messages that end without a break.
void start_line(con::Console& console) {
  if (console._gettextposition().col != 1) console.printf("\n");
}

enum class Step { kNext, kStop };

// One list's run: the console its messages go to, the work buffer and what
// happened to its names.
struct Unpacker {
  con::Console& console;
  char* work;
  UnpackTally& tally;

  Step fail(const std::string& name, UnpackError error, Step step) {
    tally.failed.push_back({name, error});
    return step;
  }

  // Unpacks one named file. Every way out closes both handles.
  Step unpack_one(const std::string& name) {
    CallbackFiles files;
    files.packed = dos::open(name.c_str(), O_RDONLY);
    if (files.packed < 0) {
      console.printf("Unable to open compress input file\n");
      return fail(name, UnpackError::kMissing, Step::kStop);
    }
    std::string temp = kTempName;
    files.temp = dos::creat_new(temp);
    tally.temporary = temp;
    if (files.temp < 0) {
      // Without a temporary file nothing can be decoded; the list stops as
      // it does for a packed file that cannot be opened.
      dos::close(files.packed);
      console.printf("Unable to create temporary file %s\n", temp.c_str());
      return fail(name, UnpackError::kNoTemporary, Step::kStop);
    }

    unsigned result = dcl::explode(read_packed, write_unpacked, work, &files);

    dos::close(files.packed);
    // Once the packed file goes this is the file's one copy: it is on the
    // disk before that, so that a crash of the machine in between cannot
    // leave it empty.
    if (result == dcl::kExplodeOk && !files.write_failed && dos::commit(files.temp) != 0)
      files.write_failed = true;
    if (dos::close(files.temp) != 0) files.write_failed = true;

    if (result != dcl::kExplodeOk || files.write_failed) {
      // The packed file stays as it was; the partial decoding goes.
      dos::remove(temp.c_str());
      if (result != dcl::kExplodeOk) {
        console.printf("Error in compressed file : %s !", name.c_str());
        return fail(name, UnpackError::kDamaged, Step::kNext);
      }
      console.printf("Unable to write unpacked file : %s !", name.c_str());
      return fail(name, UnpackError::kWriteFailed, Step::kNext);
    }
    if (dos::remove(name.c_str()) != 0) {
      console.printf("Unable to replace file : %s !", name.c_str());
      dos::remove(temp.c_str());
      return fail(name, UnpackError::kNotReplaced, Step::kNext);
    }
    if (dos::rename(temp.c_str(), name.c_str()) != 0) {
      // The packed file is gone and the temporary file holds its only
      // copy: stop, so that nothing after it touches that file.
      console.printf("Unpacked file left in %s : %s !", temp.c_str(), name.c_str());
      return fail(name, UnpackError::kLeftInTemporary, Step::kStop);
    }
    ++tally.unpacked;
    return Step::kNext;
  }

  // Every name of the list, in the order written.
  void unpack_names(FILE* list) {
    std::string name;
    bool too_long = false;
    while (next_name(list, name, too_long)) {
      if (dos::ending_signal_waits()) {  // the caller clears up, then the signal acts
        tally.stopped = tally.interrupted = true;
        return;
      }
      if (too_long) {
        console.printf("File name too long : %s... !", name.c_str());
        fail(name + "...", UnpackError::kTooLong, Step::kNext);
        continue;
      }
      // A drive, a separator, "." or "..", a wildcard: the name would reach
      // outside the current directory (the diskette, the parent) or stand
      // for no single file. It is left alone.
      if (!dos::is_valid_name(name)) {
        start_line(console);
        console.printf("Not a file of this directory : %s !\n", name.c_str());
        fail(name, UnpackError::kNotBare, Step::kNext);
        continue;
      }
      if (unpack_one(name) == Step::kStop) {
        tally.stopped = true;
        return;
      }
    }
  }
};

}  // namespace

bool target_at_fault(UnpackError error) {
  switch (error) {
    case UnpackError::kNotBare:
    case UnpackError::kTooLong:
    case UnpackError::kMissing:
    case UnpackError::kDamaged:
      return false;
    case UnpackError::kNoTemporary:
    case UnpackError::kWriteFailed:
    case UnpackError::kNotReplaced:
    case UnpackError::kLeftInTemporary:
      return true;
  }
  return false;
}

int16_t unpack_list(con::Console& console, const char* list_name, UnpackTally* tally_out) {
  UnpackTally tally;
  FILE* list = dos::fopen(list_name, "rt");
  if (!list) {
    console.printf("Unable to get %s file", list_name);
    if (tally_out) *tally_out = tally;
    return -1;
  }
  tally.list_opened = true;

  std::unique_ptr<char[]> work(new (std::nothrow) char[dcl::kExplodeWorkSize]);
  if (!work) {
    console.printf("Unable to allocate work buffer\n");
    tally.stopped = true;
  } else {
    Unpacker{console, work.get(), tally}.unpack_names(list);
  }

  work.reset();
  std::fclose(list);
  dos::remove(list_name);
  if (tally_out) *tally_out = tally;
  return 0;
}
