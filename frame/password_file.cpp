#include "frame/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string password_from_bytes(const std::string& bytes) {
  std::string password;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    password += c;
  }
  return password;
}

bool read_password_file(const std::string& path, std::string& password) {
  // A password is short; refuse to read more than this from something that is not.
  constexpr std::size_t longest_file = 1 << 20;
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever; the kind of file is
  // checked before the first read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int number = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = number;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int number = errno;
      ::close(fd);
      errno = number;
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > longest_file) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
  }
  ::close(fd);
  password = password_from_bytes(bytes);
  return true;
}
