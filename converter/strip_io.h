// Strip transfer for the conversion driver. An image of small strips would
// otherwise cost two system calls a strip to read and one to write; here
// strips are read through a window that reads ahead while the file is read
// front to back, and written through a buffer that goes to the file about a
// megabyte at a time. Both hold far blocks, so running out of memory reads
// as it does everywhere else in the driver.
#pragma once

#include <cstdint>

#include "converter/lzw.h"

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

/// Collects output for a file whose position is `position` when it is made,
/// and writes it there in large pieces.
class WriteBuffer {
 public:
  WriteBuffer(int fd, uint64_t position);
  ~WriteBuffer();
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  /// Sets *at to room for `count` bytes (up to 4 GB - 1) after what is
  /// held, writing that out first when the room is not there. kFailed when
  /// that write fails.
  StripIo reserve(uint64_t count, FarPtr* at);

  /// The first `count` bytes of the room reserve gave are output now.
  void commit(uint64_t count) { used_ += count; }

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
  bool reserving_;  // a regular file, whose blocks are set aside (see flush)
};
