#include "cli/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/signals.h"

namespace {

// The terminal whose echo the prompt turned off, for the signal handlers.
termios saved_settings{};
termios quiet_settings{};
std::atomic<int> quiet_terminal{-1};

// The prompt, shown again after the process was stopped at it (Ctrl-Z) and continued; what
// was typed before the stop is dropped, and the password is typed again from its start.
constexpr std::size_t longest_prompt = 128;
char shown_prompt[longest_prompt];
std::atomic<std::size_t> shown_prompt_length{0};
std::atomic<bool> prompt_restarted{false};

// Ctrl-Z at the prompt: the terminal gets its echo back before the process stops (the shell
// and the user see a sane terminal meanwhile), and loses it again when the process goes on.
void on_terminal_stop(int number) {
  const int saved_errno = errno;
  const int fd = quiet_terminal.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_settings);
  struct sigaction stop {
  }, ours{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(number, &stop, &ours);
  sigset_t just_this, before;
  sigemptyset(&just_this);
  sigaddset(&just_this, number);
  ::raise(number);
  // The signal waits while its handler runs; let in, it stops the process here until SIGCONT.
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, &before);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(number, &ours, nullptr);
  if (fd >= 0 && quiet_terminal.load() == fd) {
    ::tcsetattr(fd, TCSAFLUSH, &quiet_settings);
    prompt_restarted.store(true);
    [[maybe_unused]] ssize_t shown = ::write(fd, "\n", 1);
    shown = ::write(fd, shown_prompt, shown_prompt_length.load());
  }
  errno = saved_errno;
}

// The stop handler for the time of one prompt; an ignored SIGTSTP stays ignored.
class stop_at_prompt {
 public:
  stop_at_prompt() {
    ::sigaction(SIGTSTP, nullptr, &old_);
    if (old_.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_terminal_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed_ = ::sigaction(SIGTSTP, &action, nullptr) == 0;
  }
  ~stop_at_prompt() {
    if (installed_) ::sigaction(SIGTSTP, &old_, nullptr);
  }
  stop_at_prompt(const stop_at_prompt&) = delete;
  stop_at_prompt& operator=(const stop_at_prompt&) = delete;

 private:
  struct sigaction old_ {};
  bool installed_ = false;
};

bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  return !term || !*term || std::strcmp(term, "dumb") == 0;
}

// The length of the last progress line, for a dumb terminal's spaces.
std::size_t last_progress_length = 0;

// Turns echo off for its lifetime; whatever way the prompt is left, the settings come back.
class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) {
    // A signal between the change and the note of it would leave the echo off.
    signals_held held;
    if (::tcgetattr(fd_, &saved_settings) != 0) return;
    quiet_settings = saved_settings;
    quiet_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet_settings.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet_settings) == 0) quiet_terminal.store(fd_);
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
    const std::size_t length = std::min(prompt.size(), longest_prompt);
    shown_prompt_length.store(0);
    std::memcpy(shown_prompt, prompt.data(), length);
    shown_prompt_length.store(length);
    prompt_restarted.store(false);
    stop_at_prompt stops;
    echo_off quiet(fd);
    [[maybe_unused]] ssize_t shown = ::write(fd, prompt.data(), prompt.size());
    std::string typed;
    for (;;) {
      // A stop signal, even one just before the wait, ends the prompt at once.
      if (!wait_to_read(fd)) break;
      char c;
      const ssize_t got = ::read(fd, &c, 1);
      if (prompt_restarted.exchange(false)) wipe(typed);
      if (got < 0 && errno == EINTR) continue;
      // Enter or the end of input (Ctrl-D) ends the password, empty or not; only a read error
      // gives none.
      if (got <= 0 || c == '\n') {
        if (got >= 0 || !typed.empty()) password = typed;
        break;
      }
      typed += c;
    }
    wipe(typed);
  }
  ::close(fd);
  return password;
}

void wipe(std::string& secret) noexcept {
  // Through a volatile pointer, so that the stores are not left out as dead.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.capacity(); ++i) bytes[i] = 0;
  secret.clear();
}

int progress_width() {
  int columns = 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
  if (columns == 0)
    if (const char* text = std::getenv("COLUMNS")) columns = std::atoi(text);
  if (columns <= 0) columns = 80;
  return std::max(columns - 1, 1);
}

void show_progress(const std::string& line) {
  if (dumb_terminal()) {
    // Spaces over what is left of a longer line before it, then back to the end of this one.
    const std::size_t tail =
        last_progress_length > line.size() ? last_progress_length - line.size() : 0;
    std::string shown = "\r" + line + std::string(tail, ' ');
    if (tail > 0) shown += "\r" + line;
    std::fputs(shown.c_str(), stderr);
  } else {
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
  }
  last_progress_length = line.size();
  std::fflush(stderr);
}

void clear_progress() {
  if (dumb_terminal())
    std::fprintf(stderr, "\r%s\r", std::string(last_progress_length, ' ').c_str());
  else
    std::fputs("\r\033[K", stderr);
  last_progress_length = 0;
  std::fflush(stderr);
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
  if (width <= 0) width = progress_width();
  std::string tail = numbers;
  if (static_cast<int>(tail.size()) > width) tail.resize(static_cast<std::size_t>(width));
  const int room = width - static_cast<int>(tail.size());
  std::string shown = name;
  if (room < 8)
    shown.clear();
  else if (static_cast<int>(shown.size()) > room)
    shown = "..." + shown.substr(shown.size() - static_cast<std::size_t>(room - 3));
  return shown + tail;
}
