// Descriptors as a file job holds them: closed at the end of their scope, read and written
// whole, and unnamed temporary files for what has to wait (standard input that an encoder
// reads twice, a sealed stream whose header goes first).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A descriptor closed at the end of its scope; the three standard ones are never closed.
struct owned_fd {
  int fd = -1;
  owned_fd() = default;
  explicit owned_fd(int value) : fd(value) {}
  ~owned_fd() {
    if (fd > STDERR_FILENO) ::close(fd);
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  void reset(int value) {
    if (fd > STDERR_FILENO) ::close(fd);
    fd = value;
  }
};

// Reads up to size bytes, fewer only at the end of the input; a stop signal ends the wait
// (-1 with EINTR).
ssize_t read_fully(int fd, std::uint8_t* data, std::size_t size);
// Writes every byte; false with errno set (a stop signal ends it).
bool write_fully(int fd, const std::uint8_t* data, std::size_t size);

// An unnamed file in the temporary directory (TMPDIR, else /tmp), gone once closed whatever
// happens; -1 with the reason in error.
int unnamed_temp_file(std::string& error);

// The bytes at prefix, then everything from the descriptor from to its end, copied into an
// unnamed temporary file left open in into at its start; false with the reason in error
// ("stopped." after a stop signal).
bool spool(int from, const std::uint8_t* prefix, std::size_t prefix_size, owned_fd& into,
           std::string& error);
