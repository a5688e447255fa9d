// One FILE of a command line, from its source to its finished output: naming, the sealed
// container, spooling and relaying pipes, the engine job and its progress line, and the
// final move into place.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/passwords.h"
#include "frame/job.h"

// Codes one FILE as the options say and returns its exit status (0 to 3; 128+N when a signal
// stopped it, after which the caller ends the process).
int code_file(const cli_options& options, const std::string& file, password_source& passwords);

// The method a file name's suffix names (".lzss" -> LZSS), or -1.
MethodIndex method_of_suffix(const std::string& name);

// Writes "zorvak-cli: message" on standard error and returns the status.
int report(int status, const std::string& message);

// One job through the engine on its worker thread, with a progress line on a terminal when
// asked for; a stop signal ends it (or, after a grace period, the process).
struct engine_result {
  job_outcome outcome;
  double seconds = 0;
};
engine_result run_engine(const CodingJob& job, job_direction direction, const std::string& name,
                         bool progress);

// A descriptor closed at the end of its scope.
struct owned_fd {
  int fd = -1;
  owned_fd() = default;
  explicit owned_fd(int value) : fd(value) {}
  ~owned_fd() {
    if (fd > STDERR_FILENO) ::close(fd);
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  void reset(int value) {
    if (fd > STDERR_FILENO) ::close(fd);
    fd = value;
  }
};

// An unnamed file in the temporary directory (TMPDIR, else /tmp), gone once closed whatever
// happens; -1 with the reason in error.
int unnamed_temp_file(std::string& error);

// The bytes at prefix, then everything from the descriptor from to its end, copied into an
// unnamed temporary file left open in into at its start; false with the reason in error
// ("stopped." after a stop signal).
bool spool(int from, const std::uint8_t* prefix, std::size_t prefix_size, owned_fd& into,
           std::string& error);
