// Strip transfer for the conversion driver: byte spans moved between the
// files and memory at given file offsets. No file position is used, so the
// pipeline's threads read and write one file at once; a run of spans that
// follow each other in the file moves in one system call, wherever its
// pieces lie in memory (strips of one row would otherwise cost a call each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/far/far_memory.h"

/// `length` bytes at file offset `at`, and where they are (or go) in memory.
struct FileSpan {
  uint64_t at;
  uint64_t length;
  FarPtr data;
};

/// Reads each span's bytes from `fd` into its memory, in order. True when
/// all were read whole; false at the first that could not be (the file
/// ends first, or a read fails), *done then counting the spans before it
/// and *error, when given, the failed call's errno (0 when the file ended).
bool read_spans(int fd, const FileSpan* spans, size_t count, size_t* done, int* error = nullptr);

/// Writes each span's memory to `fd` at its offset; as read_spans.
bool write_spans(int fd, const FileSpan* spans, size_t count, size_t* done, int* error = nullptr);

/// Outputs smaller than this get no blocks set aside (set_blocks_aside).
/// Measured on ext4 (files written in 1 MB pieces, renamed into place, later
/// deleted; 200-400 MB of them): at 100 KB a file, setting blocks aside
/// takes the writing and deleting from 0.14 to 0.28 s, as deleting such
/// files costs six times as much; at 1 MB it is even; from 2 MB on it saves
/// 10-30% (0.089 against 0.081 s at 2 MB, 0.075 against 0.054 s at 64 MB).
constexpr uint64_t kAsideFromBytes = uint64_t{2} << 20;

/// Says that up to `bytes` bytes will be written at `at` of `fd`. A regular file
/// of at least kAsideFromBytes has that range's blocks set aside now,
/// without changing its size: the file system finds them in a few large
/// pieces instead of page by page as the writes (several at once, in no
/// order) come. A file system that cannot, or has no room, is written all
/// the same; the writes report what fails.
void set_blocks_aside(int fd, uint64_t at, uint64_t bytes);

/// Once a regular file's writes are done: gives back the blocks set aside
/// past its end (a compressed output takes fewer than were set aside for
/// it), when it holds more than its bytes take; its size and bytes stay.
/// Should that fail, the file only keeps the blocks.
void give_back_blocks_past_end(int fd);
