#include "cli/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "files/signals.h"

namespace {

// The terminal whose echo the prompt turned off, for the signal handler.
termios saved_settings{};
std::atomic<int> quiet_terminal{-1};

// Turns echo off for its lifetime; whatever way the prompt is left, the settings come back.
class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) {
    // A signal between the change and the note of it would leave the echo off.
    signals_held held;
    if (::tcgetattr(fd_, &saved_settings) != 0) return;
    termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0) quiet_terminal.store(fd_);
  }
  ~echo_off() {
    if (quiet_terminal.exchange(-1) >= 0) ::tcsetattr(fd_, TCSAFLUSH, &saved_settings);
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int fd_;
};

}  // namespace

void restore_terminal_after_signal() noexcept {
  const int fd = quiet_terminal.exchange(-1);
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &saved_settings);
    [[maybe_unused]] ssize_t shown = ::write(fd, "\n", 1);
  }
}

std::optional<std::string> ask_password(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> password;
  {
    echo_off quiet(fd);
    [[maybe_unused]] ssize_t shown = ::write(fd, prompt.data(), prompt.size());
    std::string typed;
    for (;;) {
      // A stop signal, even one just before the wait, ends the prompt at once.
      if (!wait_to_read(fd)) break;
      char c;
      const ssize_t got = ::read(fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      // Enter or the end of input (Ctrl-D) ends the password, empty or not; only a read error
      // gives none.
      if (got <= 0 || c == '\n') {
        if (got >= 0 || !typed.empty()) password = std::move(typed);
        break;
      }
      typed += c;
    }
  }
  ::close(fd);
  return password;
}

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string progress_line(const std::string& name, std::int64_t done, std::int64_t total,
                          double seconds, int width) {
  char numbers[96];
  const double mib = static_cast<double>(done) / (1024.0 * 1024.0);
  const double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
  if (total > 0) {
    const double part = static_cast<double>(done) / static_cast<double>(total);
    const int percent = static_cast<int>(100.0 * (part > 1 ? 1 : part));
    std::string left = "--:--";
    if (rate > 0 && done > 0 && done <= total)
      left = clock_text(static_cast<double>(total - done) / 1e6 / rate);
    std::snprintf(numbers, sizeof numbers, "  %3d%%  %8.1f MiB  %7.1f MB/s  %s left", percent, mib,
                  rate, left.c_str());
  } else {
    std::snprintf(numbers, sizeof numbers, "  %8.1f MiB  %7.1f MB/s  %s", mib, rate,
                  clock_text(seconds).c_str());
  }
  const std::string tail = numbers;
  const int room = width - static_cast<int>(tail.size());
  std::string shown = name;
  if (room < 8)
    shown.clear();
  else if (static_cast<int>(shown.size()) > room)
    shown = "..." + shown.substr(shown.size() - static_cast<std::size_t>(room - 3));
  return shown + tail;
}
