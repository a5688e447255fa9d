// Worker processes: zorvak-cli started again to run one job of a batch or a comparison (the
// engine runs one job per process). A worker gets the password on descriptor 3, never on its
// command line, and may write a short result on descriptor 4 for its parent to read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The descriptors a worker finds its inputs and outputs on.
inline constexpr int worker_password_fd = 3;
inline constexpr int worker_result_fd = 4;
// Where a worker of compare finds standard input's spooled copy: the parent's descriptors
// cannot be reached through /proc once it holds a password (it is then not dumpable).
inline constexpr int worker_source_fd = 5;

// Whether this program can start itself again (through /proc: argv[0] may not name it).
bool can_start_workers() noexcept;

// Starts a worker with these arguments (argv[1] onwards). With a password, the worker reads it
// from descriptor 3; with result_fd, descriptor 4 of the worker is the write end of a pipe
// whose read end is stored there (close-on-exec, for the caller to read and close). The stop
// signals are held while the worker starts and is noted as a child, so that a signal in
// between reaches it too. The pid, or 0 with the reason in error.
// With source_fd >= 0, that descriptor is the worker's worker_source_fd.
pid_t start_worker_process(const std::vector<std::string>& args, const std::string* password,
                           int* result_fd, std::string& error, int source_fd = -1);

// A wait status as an exit status: the code, or 128+N for a signal.
int exit_status_of(int wait_status) noexcept;

// One job per core this process may run on.
int default_job_count() noexcept;

// The environment entry through which a worker learns the pid of the process that started it.
inline constexpr const char* worker_parent_variable = "ZORVAK_WORKER_PARENT";

// In a worker: ends it (as by SIGTERM) when the process that started it ends.
void end_with_parent();
