// The password of Add/Sub and XOR for a command line.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "cli/options.h"
#include "codecs/methods.h"

// Makes the process non-dumpable (no core dump, no reading of its memory by others) for the
// rest of its life: called before a password is read, and at the start when ZORVAK_PASSWORD
// is set.
void keep_out_of_core_dumps() noexcept;

// Where the password of Add/Sub and XOR comes from: -p FILE, ZORVAK_PASSWORD, or the terminal
// (asked once, twice when encoding). Found once and kept; the jobs of a batch share one.
class password_source {
 public:
  explicit password_source(const cli_options& options) : options_(options) {}
  ~password_source();
  password_source(const password_source&) = delete;
  password_source& operator=(const password_source&) = delete;
  // The password for a method; false with the exit status (the message already written).
  // Safe from several threads: the first asks, the others wait for its answer.
  bool get(const method_entry& entry, bool encoding, std::string& password, int& status);
  // Whether a prompt is on the terminal now (a progress line would write over it).
  bool asking() const noexcept { return asking_.load(); }

 private:
  const cli_options& options_;
  std::optional<std::string> known_;
  std::mutex mutex_;
  std::atomic<bool> asking_{false};
};
