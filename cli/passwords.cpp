/*
 * Finds one password per password_source and hands out copies of it. The first successful get()
 * settles it, taking the -p file before ZORVAK_PASSWORD and that before a prompt, and later calls
 * copy the kept value. The mutex is held for the whole search, prompt included, while asking_ is
 * atomic so that it can be read without waiting for that lock. A failed search keeps nothing, so
 * the next call searches again.
 */
#include "cli/passwords.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/code_file.h"
#include "cli/terminal.h"
#include "files/printable.h"
#include "files/signals.h"
#include "frame/password_file.h"

namespace {

std::string errno_text(int number) {
  return std::strerror(number);
}

// Why a -p FILE that is no regular file, pipe or socket cannot give a password.
std::string refusal_for(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    // O_NONBLOCK keeps the open from waiting on the device, and O_NOCTTY keeps a terminal from
    // becoming this process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const bool terminal = fd >= 0 && ::isatty(fd);
    if (fd >= 0) ::close(fd);
    if (terminal) return "it is a terminal (leave out -p to be asked for the password there)";
  }
  return "it is a device, not a file or a pipe (give a file that holds the password, or set "
         "ZORVAK_PASSWORD)";
}

// Whatever held a password is overwritten on its way out.
struct wiped {
  // A reference, so the string must be declared before its guard and so outlive it.
  std::string& text;
  ~wiped() { wipe(text); }
};

}  // namespace

void keep_out_of_core_dumps() noexcept {
  // A core dump, and another process of the user reading our memory through /proc, would
  // show the password in the clear.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

password_source::~password_source() {
  if (known_) wipe(*known_);
}

bool password_source::get(const method_entry& entry, bool encoding, std::string& password,
                          int& status) {
  std::lock_guard lock(mutex_);
  // A kept password is returned whatever the method or direction, so entry and encoding matter
  // only while none is known.
  if (known_) {
    password = *known_;
    return true;
  }
  keep_out_of_core_dumps();
  std::string found;
  wiped found_wiped{found};
  const std::string shown_file = printable(options_.password_file);
  if (!options_.password_file.empty()) {
    if (!read_password_file(options_.password_file, found, password_pipes::accepted)) {
      // A read cut short by a stop signal gives the shell's status with no message: SIGINT, number
      // 2, gives 130.
      if (errno == EINTR && stop_signal() != 0) {
        status = 128 + stop_signal();
        return false;
      }
      // The reader refuses a device with EINVAL.
      const std::string why = errno == EINVAL   ? refusal_for(options_.password_file)
                              : errno == EISDIR ? "it is a directory; give a file that holds "
                                                  "the password"
                              : errno == EPIPE
                                  ? "nothing came from it: it is a pipe with no writer, or one "
                                    "that wrote nothing (start its writer first, or give a file "
                                    "that holds the password)"
                                  : errno_text(errno);
      status = report(1, "cannot read the password file \"" + shown_file + "\": " + why + ".");
      return false;
    }
    if (!found.empty() && found.back() == '\n' && !options_.quiet)
      report(0, "note: the password file \"" + shown_file +
                    "\" ends with a line break, which is part of the password (the dialog reads "
                    "password files the same way).");
  } else if (const char* value = std::getenv("ZORVAK_PASSWORD")) {
    found = value;
  } else {
    // The jobs of a batch that need it wait while one asks; the progress line waits too.
    asking_.store(true);
    // Clears the flag on every return below, so that asking() cannot stay true after a failed
    // prompt.
    struct asked {
      std::atomic<bool>& flag;
      ~asked() { flag.store(false); }
    } done_asking{asking_};
    std::optional<std::string> typed = ask_password("Password: ");
    std::string none;
    wiped typed_wiped{typed ? *typed : none};
    // Tested before typed, because a signal also leaves the prompt without an answer and would be
    // reported as a missing terminal.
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
    // An empty first answer skips the repeat, since it is refused below anyway.
    if (encoding && !typed->empty()) {
      std::optional<std::string> again = ask_password("Password again: ");
      wiped again_wiped{again ? *again : none};
      if (stop_signal() != 0) {
        status = 128 + stop_signal();
        return false;
      }
      // No second answer counts as a difference.
      if (!again || *again != *typed) {
        status = report(1, "the two passwords differ; nothing was written.");
        return false;
      }
    }
    found = *typed;
  }
  // A zero first byte counts as empty too, whatever follows it.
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
