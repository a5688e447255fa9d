// The password of Add/Sub and XOR for a command line.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "codecs/methods.h"

// Where the password of Add/Sub and XOR comes from: -p FILE, a descriptor from the process
// that started this one, ZORVAK_PASSWORD, or the terminal (asked once, twice when encoding).
class password_source {
 public:
  explicit password_source(const cli_options& options) : options_(options) {}
  // The password for a method; false with the exit status (the message already written).
  bool get(const method_entry& entry, bool encoding, std::string& password, int& status);

 private:
  const cli_options& options_;
  std::optional<std::string> known_;
};
