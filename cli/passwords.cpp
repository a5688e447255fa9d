#include "cli/passwords.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/file_job.h"
#include "cli/terminal.h"
#include "files/signals.h"
#include "frame/password_file.h"

namespace {

std::string errno_text(int number) {
  return std::strerror(number);
}

}  // namespace

bool password_source::get(const method_entry& entry, bool encoding, std::string& password,
                          int& status) {
  if (known_) {
    password = *known_;
    return true;
  }
  std::string found;
  if (options_.password_fd >= 0) {
    std::string bytes;
    char block[4096];
    for (;;) {
      const ssize_t got = ::read(options_.password_fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(block, static_cast<std::size_t>(got));
    }
    ::close(options_.password_fd);
    found = bytes;
  } else if (!options_.password_file.empty()) {
    if (!read_password_file(options_.password_file, found)) {
      // The reader refuses what is neither a regular file nor a directory with EINVAL.
      const std::string why = errno == EINVAL ? "it is not a regular file (give a file that "
                                                "holds the password, or set ZORVAK_PASSWORD)"
                                              : errno_text(errno);
      status = report(
          1, "cannot read the password file \"" + options_.password_file + "\": " + why + ".");
      return false;
    }
    if (!found.empty() && found.back() == '\n' && !options_.quiet && !options_.worker)
      report(0, "note: the password file \"" + options_.password_file +
                    "\" ends with a line break, which is part of the password (the dialog reads "
                    "password files the same way).");
  } else if (const char* value = std::getenv("ZORVAK_PASSWORD")) {
    found = value;
  } else {
    std::optional<std::string> typed;
    if (!options_.worker) typed = ask_password("Password: ");
    if (stop_signal() != 0) {
      status = 128 + stop_signal();
      return false;
    }
    if (!typed) {
      status = report(1, "the method \"" + std::string(entry.text) +
                             "\" needs a password and there is no terminal to ask for it: give "
                             "-p FILE or set ZORVAK_PASSWORD.");
      return false;
    }
    if (encoding && !typed->empty()) {
      std::optional<std::string> again = ask_password("Password again: ");
      if (stop_signal() != 0) {
        status = 128 + stop_signal();
        return false;
      }
      if (!again || *again != *typed) {
        status = report(1, "the two passwords differ; nothing was written.");
        return false;
      }
    }
    found = *typed;
  }
  if (found.empty() || found[0] == '\0') {
    status = report(1, "the method \"" + std::string(entry.text) +
                           "\" needs a password, and the one given is empty: put one in a file "
                           "for -p FILE, set ZORVAK_PASSWORD, or type one at the prompt.");
    return false;
  }
  known_ = found;
  password = found;
  return true;
}
