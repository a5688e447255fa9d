/*
 * Moves whole blocks through descriptors despite short or interrupted calls, and makes temporary
 * files that keep no name. spool joins the two: it creates the file, writes the prefix, then
 * copies the input block by block and rewinds. An interrupted read or write is retried only while
 * stop_signal() is 0. Failures travel in errno until spool or unnamed_temp_file words them.
 */
#include "files/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/signals.h"

namespace {

constexpr std::size_t copy_block = 1 << 16;

std::string errno_text(int number) {
  return std::strerror(number);
}

}  // namespace

ssize_t read_fully(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_to_read(fd)) {
      errno = EINTR;
      return -1;
    }
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) return -1;
    // A pipe may give 10 bytes of 65536 asked for; the loop then asks for the other 65526, so only
    // end of input leaves a short count.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool write_fully(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR && stop_signal() == 0) continue;
    // A write that returns 0 sets no errno, so one is supplied for the caller's message.
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int unnamed_temp_file(std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A filesystem without unnamed files: a named one, removed at once (a signal waits until
    // the name is gone).
    std::string pattern = std::string(dir) + "/zorvak.XXXXXX";
    // mkostemp fills in the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    signals_held held;
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
  }
  if (fd < 0)
    error = "cannot create a temporary file in \"" + std::string(dir) + "\": " + errno_text(errno) +
            " (set TMPDIR to a writable directory).";
  return fd;
}

bool spool(int from, const std::uint8_t* prefix, std::size_t prefix_size, owned_fd& into,
           std::string& error) {
  into.reset(unnamed_temp_file(error));
  if (into.fd < 0) return false;
  if (!write_fully(into.fd, prefix, prefix_size)) {
    error = "cannot write the temporary copy of standard input: " + errno_text(errno) + ".";
    return false;
  }
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    const ssize_t got = read_fully(from, block.data(), block.size());
    // Tested before got, since a stop can also end read_fully with -1, which would be reported as
    // a read error.
    if (stop_signal() != 0) {
      error = "stopped.";
      return false;
    }
    if (got < 0) {
      error = "cannot read standard input: " + errno_text(errno) + ".";
      return false;
    }
    if (got == 0) break;
    if (!write_fully(into.fd, block.data(), static_cast<std::size_t>(got))) {
      error = "cannot write the temporary copy of standard input: " + errno_text(errno) +
              " (set TMPDIR to a directory with room).";
      return false;
    }
  }
  ::lseek(into.fd, 0, SEEK_SET);
  return true;
}
