/*
 * Opens /dev/tty for each check and each question, so that the answer comes from the terminal even
 * when standard input is a pipe or a file.
 */
#include "cli/question.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/descriptors.h"
#include "files/signals.h"

bool can_ask_on_terminal() {
  if (!::isatty(STDERR_FILENO)) return false;
  owned_fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  return tty.fd >= 0;
}

bool ask_yes_no(const std::string& question) {
  owned_fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (tty.fd < 0) return false;
  if (!write_fully(tty.fd, reinterpret_cast<const std::uint8_t*>(question.data()), question.size()))
    return false;
  std::string line;
  for (;;) {
    // A stop signal, even one just before the wait, ends the question at once.
    if (!wait_to_read(tty.fd)) return false;
    char c = 0;
    const ssize_t got = ::read(tty.fd, &c, 1);
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  // Only the first byte decides: "yes" and "Yup" agree, while " y" and a bare Enter do not.
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}
