// Whole transfers to and from a file. A read or write call may move fewer
// bytes than asked, or be cut short by a signal; these repeat the call
// until all the bytes have moved, the file ends (a read gives 0) or a call
// fails. Header only, so that every part of the project can use it without
// linking anything.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace full_io {

/// Calls `call(done, left)`, which moves up to `left` bytes from the
/// `done`th on and returns what read or write return, until `count` bytes
/// have moved or a call gives 0 or fails (EINTR is tried again). Returns
/// the bytes moved; *error is the failed call's errno, else 0.
template <class Call>
std::size_t transfer(Call&& call, std::size_t count, int* error = nullptr) {
  std::size_t done = 0;
  int failed = 0;
  while (done < count) {
    ssize_t n = call(done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) failed = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error) *error = failed;
  return done;
}

/// Reads `count` bytes from `fd` at its position (fewer at the end of the
/// file or on a failure).
inline std::size_t read_all(int fd, void* buffer, std::size_t count, int* error = nullptr) {
  auto* p = static_cast<char*>(buffer);
  return transfer([&](std::size_t done, std::size_t left) { return ::read(fd, p + done, left); },
                  count, error);
}

/// Writes `count` bytes to `fd` at its position (fewer on a failure).
inline std::size_t write_all(int fd, const void* buffer, std::size_t count,
                             int* error = nullptr) {
  auto* p = static_cast<const char*>(buffer);
  return transfer([&](std::size_t done, std::size_t left) { return ::write(fd, p + done, left); },
                  count, error);
}

}  // namespace full_io
