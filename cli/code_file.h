// One FILE of a command line: the options turned into a file job of the file layer, the
// engine run with a progress line, and what the command line says of it.
#pragma once

#include <atomic>
#include <string>

#include "cli/options.h"
#include "cli/passwords.h"
#include "files/descriptors.h"
#include "files/file_job.h"
#include "frame/job.h"

// A FILE of a batch that runs beside others, on a thread of the batch: its job runs on that
// thread, asks no question (an existing output is refused), shows no progress line of its own
// and counts the source bytes it has read into read, for the batch's progress line; stop,
// once set, ends it at its next buffer.
struct batch_place {
  counter_label* read = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

// Codes one FILE as the options say and returns its exit status (0 to 3; 128+N when a signal
// stopped it, after which the caller ends the process).
int code_file(const cli_options& options, const std::string& file, password_source& passwords,
              const batch_place* in_batch = nullptr);

// Standard output was closed when the program started: nothing is written to it.
void set_standard_output_closed() noexcept;
bool standard_output_closed() noexcept;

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
