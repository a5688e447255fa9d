#include "cli/terminal.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

std::optional<std::string> ask_password(const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  [[maybe_unused]] ssize_t shown = ::write(fd, prompt.data(), prompt.size());
  std::string password;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') password += c;
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  return password;
}

std::string progress_line(std::int64_t done, std::int64_t total, double seconds) {
  char line[128];
  const double mib = static_cast<double>(done) / (1024.0 * 1024.0);
  const double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
  if (total > 0)
    std::snprintf(line, sizeof line, "%10.1f MiB  %3d%%  %8.1f MB/s", mib,
                  static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)),
                  rate);
  else
    std::snprintf(line, sizeof line, "%10.1f MiB  %8.1f MB/s", mib, rate);
  return line;
}
