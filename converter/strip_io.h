// Strip transfer for the conversion driver. An image of small strips would
// otherwise cost two system calls a strip to read and one to write; here
// strips are read through a window that reads ahead while the file is read
// front to back, and written through a buffer that goes to the file about a
// megabyte at a time. Both hold far blocks, so running out of memory reads
// as it does everywhere else in the driver.
#pragma once

#include <cstdint>

#include "converter/far/far_memory.h"

/// The size of a read-ahead and of the output buffer; a larger strip gets a
/// block of its own size.
constexpr uint32_t kStripIoBytes = 1u << 20;

enum class StripIo {
  kOk,
  kNoMemory,
  kFailed,  ///< a read past the end of the file or a failed read or write
};

/// Reads byte ranges of a file, ahead of the request when it continues the
/// previous one (the usual order of strips), else just what is asked for.
class ReadWindow {
 public:
  ReadWindow(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}
  ~ReadWindow();
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

  /// Sets *at to the `count` bytes at `offset` (up to 4 GB - 1), which stay
  /// valid until the next call. kFailed when they are not all in the file.
  StripIo get(uint64_t offset, uint64_t count, FarPtr* at);

 private:
  int fd_;
  uint64_t file_size_;
  FarPtr block_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t start_ = 0;  // the file's bytes [start_, start_ + held_) are in block_
  uint64_t held_ = 0;
  uint64_t next_ = 0;   // where the previous request ended
};

/// How far ahead of its writes WriteBuffer sets blocks aside (see
/// will_write).
constexpr uint64_t kAsideBytes = 8 * uint64_t{kStripIoBytes};

/// Collects output for a file whose position is `position` when it is made,
/// and writes it there in large pieces.
class WriteBuffer {
 public:
  WriteBuffer(int fd, uint64_t position) : fd_(fd), position_(position) {}
  ~WriteBuffer();
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  /// Sets *at to room for `count` bytes (up to 4 GB - 1) after what is
  /// held, writing that out first when the room is not there. kFailed when
  /// that write fails.
  StripIo reserve(uint64_t count, FarPtr* at);

  /// The first `count` bytes of the room reserve gave are output now.
  void commit(uint64_t count) { used_ += count; }

  /// Says that `total` bytes will be committed in all from here on, for a
  /// caller that knows it beforehand (decoded chunks have their size). A
  /// regular file's blocks are then set aside ahead of the writes, up to
  /// kAsideBytes beyond them and never past that end: the file system
  /// finds them in a few large pieces instead of page by page. A file
  /// system that cannot (or has no room) is written all the same; the
  /// writes report what fails.
  void will_write(uint64_t total);

  /// Writes out what is held. False when the write fails.
  bool flush();

  /// The file position of the next byte committed.
  uint64_t position() const { return position_ + used_; }

 private:
  int fd_;
  uint64_t position_;  // of the first byte held
  FarPtr block_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  uint64_t end_ = 0;    // where will_write said the output ends; 0: not said,
                        // or no blocks are set aside
  uint64_t aside_ = 0;  // blocks are set aside up to here
  void set_aside(uint64_t to);
};
