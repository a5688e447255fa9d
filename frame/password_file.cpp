#include "frame/password_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A password is short; refuse to read more than this from something that is not.
constexpr std::size_t longest_file = 1 << 20;
// How long a pipe that has no writer yet is given for its writer to come.
constexpr int writer_grace_ms = 500;

// Overwrites bytes that held a secret; the volatile stores are not left out as dead ones.
void wipe_bytes(char* data, std::size_t size) {
  volatile char* bytes = data;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void wipe_text(std::string& text) {
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

// Ends with the descriptor closed and errno as it was.
bool fail_closing(int fd, int number) {
  ::close(fd);
  errno = number;
  return false;
}

// Reads fd to its end. A pipe stays non-blocking and is waited on with poll, so that a signal
// ends the wait (EINTR). A pipe that gives nothing at once and has no writer (a FIFO nobody
// writes to, which would otherwise be waited on for ever) fails with EPIPE.
bool read_all(int fd, bool pipe, std::string& bytes) {
  char buffer[4096];
  bool result = true;
  bool first = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      first = false;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > longest_file) {
        errno = EFBIG;
        result = false;
        break;
      }
      continue;
    }
    if (got == 0) {
      // No writer yet. One that is itself just opening the FIFO (echo key > fifo, started
      // first) becomes one a moment later: it gets that moment, not more.
      if (pipe && first) {
        first = false;
        pollfd state{fd, POLLIN, 0};
        if (::poll(&state, 1, writer_grace_ms) > 0) continue;
        errno = EPIPE;
        result = false;
      }
      break;
    }
    if (errno == EINTR && !pipe) continue;
    if (errno == EAGAIN && pipe) {
      // A writer is there and has not written yet.
      first = false;
      pollfd state{fd, POLLIN, 0};
      if (::poll(&state, 1, -1) >= 0) continue;
    }
    result = false;
    break;
  }
  const int number = errno;
  wipe_bytes(buffer, sizeof buffer);
  errno = number;
  return result;
}

}  // namespace

std::string password_from_bytes(const std::string& bytes) {
  std::string password;
  password.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    password += c;
  }
  return password;
}

bool read_password_file(const std::string& path, std::string& password, password_pipes pipes) {
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever; the kind of file is
  // checked before the first read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail_closing(fd, errno);
  const bool pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  if (S_ISDIR(info.st_mode)) return fail_closing(fd, EISDIR);
  if (!S_ISREG(info.st_mode) && !(pipe && pipes == password_pipes::accepted))
    return fail_closing(fd, EINVAL);
  if (!pipe) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::string bytes;
  bytes.reserve(4096);
  if (!read_all(fd, pipe, bytes)) {
    const int number = errno;
    wipe_text(bytes);
    return fail_closing(fd, number);
  }
  ::close(fd);
  password = password_from_bytes(bytes);
  wipe_text(bytes);
  return true;
}
