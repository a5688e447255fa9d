#include "files/signals.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "frame/job.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
constexpr std::size_t longest_path = 4096;
// As many named temporary files as jobs may run at once, each with one.
constexpr int most_temp_paths = 1024;

// Read by every thread that runs a job, written by the handler on whichever thread took the
// signal: a lock-free atomic is safe in both places.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
// A slot is free (0), being filled or emptied (1), or armed (2); the handler removes the
// armed ones only.
struct temp_slot {
  std::atomic<int> state{0};
  char path[longest_path];
};
temp_slot temp_paths[most_temp_paths];
std::atomic<void (*)() noexcept> tidying{nullptr};

void on_stop_signal(int number) {
  if (caught.load() != 0) _exit(128 + number);
  caught.store(number);
  if (auto tidy = tidying.load()) tidy();
  for (temp_slot& slot : temp_paths)
    if (slot.state.load() == 2) ::unlink(slot.path);
  request_job_stop();
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : stop_signals) sigaddset(&set, number);
  return set;
}

}  // namespace

void install_stop_handlers() {
  // A write past the file-size limit (ulimit -f) would end the process without a word; with
  // SIGXFSZ ignored it fails with EFBIG instead, and the job's error path names the file and
  // removes the unfinished output.
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int number : stop_signals) sigaddset(&action.sa_mask, number);
  // No SA_RESTART: a read or write blocked on a pipe or the terminal returns, so the stop is
  // seen at once.
  action.sa_flags = 0;
  for (int number : stop_signals) {
    struct sigaction old {};
    ::sigaction(number, nullptr, &old);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (old.sa_handler == SIG_IGN && number != SIGPIPE) continue;
    ::sigaction(number, &action, nullptr);
  }
}

void set_signal_tidying(void (*tidy)() noexcept) noexcept {
  tidying.store(tidy);
}

int stop_signal() noexcept {
  return caught.load(std::memory_order_relaxed);
}

void die_by_signal(int number) {
  std::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  _exit(128 + number);
}

int arm_temp_path(const char* path) noexcept {
  for (int i = 0; i < most_temp_paths; ++i) {
    temp_slot& slot = temp_paths[i];
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    std::strncpy(slot.path, path, longest_path - 1);
    slot.path[longest_path - 1] = '\0';
    slot.state.store(2);
    return i;
  }
  return -1;
}

void disarm_temp_path(int slot) noexcept {
  if (slot < 0 || slot >= most_temp_paths) return;
  temp_paths[slot].state.store(1);
  temp_paths[slot].state.store(0);
}

signals_held::signals_held() {
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

signals_held::~signals_held() {
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool wait_to_read(int fd) noexcept {
  sigset_t set = stop_set(), before;
  ::pthread_sigmask(SIG_BLOCK, &set, &before);
  bool readable = false;
  for (;;) {
    if (stop_signal() != 0) break;
    pollfd state{fd, POLLIN, 0};
    // The held signals are let in only during the wait itself.
    const int got = ::ppoll(&state, 1, nullptr, &before);
    if (got < 0 && errno == EINTR) continue;
    readable = true;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return readable;
}
