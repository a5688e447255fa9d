#include "cli/workers.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "files/signals.h"

extern char** environ;

namespace {

constexpr const char* self = "/proc/self/exe";
// Descriptors the parent keeps for a worker are moved this high, so that the worker's
// descriptors 3 and 4 are never one of them before they are set up.
constexpr int first_private_fd = 10;

// A descriptor closed at the end of its scope unless released.
struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int value = fd;
    fd = -1;
    return value;
  }
};

bool private_pipe(fd_guard& read_end, fd_guard& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.fd = ::fcntl(ends[0], F_DUPFD_CLOEXEC, first_private_fd);
  write_end.fd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, first_private_fd);
  ::close(ends[0]);
  ::close(ends[1]);
  return read_end.fd >= 0 && write_end.fd >= 0;
}

// The whole password goes into the pipe before the worker starts: the write never waits for
// the worker, and a worker that ends early cannot raise SIGPIPE here.
bool fill_password_pipe(int fd, const std::string& password) {
  if (password.size() >= 65536 &&
      ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(password.size() + 1)) < 0)
    return false;
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const char* data = password.data();
  std::size_t left = password.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool can_start_workers() noexcept {
  return ::access(self, X_OK) == 0;
}

pid_t start_worker_process(const std::vector<std::string>& args, const std::string* password,
                           int* result_fd, std::string& error, int source_fd) {
  fd_guard password_read, password_write, result_read, result_write;
  if (password) {
    if (!private_pipe(password_read, password_write) ||
        !fill_password_pipe(password_write.fd, *password)) {
      error = std::strerror(errno);
      return 0;
    }
    ::close(password_write.release());
  }
  if (result_fd && !private_pipe(result_read, result_write)) {
    error = std::strerror(errno);
    return 0;
  }
  fd_guard source;
  if (source_fd >= 0) {
    // Moved out of the way of descriptors 3 to 5 first, as the pipes above are.
    source.fd = ::fcntl(source_fd, F_DUPFD_CLOEXEC, first_private_fd);
    if (source.fd < 0) {
      error = std::strerror(errno);
      return 0;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (password) posix_spawn_file_actions_adddup2(&actions, password_read.fd, worker_password_fd);
  if (result_fd) posix_spawn_file_actions_adddup2(&actions, result_write.fd, worker_result_fd);
  if (source.fd >= 0) posix_spawn_file_actions_adddup2(&actions, source.fd, worker_source_fd);
  std::string program = self;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int failed = 0;
  {
    // A stop signal that comes while the worker starts is handled once it is a known child;
    // the worker itself starts with the signal mask from before.
    signals_held held;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, held.before());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The worker ends with this process: it learns its parent's pid (see end_with_parent).
    ::setenv(worker_parent_variable, std::to_string(::getpid()).c_str(), 1);
    failed = ::posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed == 0) add_child(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    error = std::strerror(failed);
    return 0;
  }
  if (result_fd) *result_fd = result_read.release();
  return pid;
}

int exit_status_of(int wait_status) noexcept {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

int default_job_count() noexcept {
  // The cores this process may run on (taskset, a container's limit), else all of them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return CPU_COUNT(&allowed);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

void end_with_parent() {
  const char* parent = std::getenv(worker_parent_variable);
  if (!parent) return;
  // A parent that is killed, crashes or is ended by the memory killer takes its workers along:
  // the stop signal removes their unfinished outputs, as it would at a Ctrl-C.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (std::to_string(::getppid()) != parent) ::raise(SIGTERM);  // it has ended already
}
