/*
 * Routes the job streams' reads and writes through byte budgets, so that they fail at a chosen
 * point. The constructor resets the one shared plan before installing the calls, and the
 * destructor puts the default calls back, so only one object should live at a time.
 */
#include "testing/faulty_syscalls.h"

#include <unistd.h>

#include <algorithm>

#include "frame/streams.h"

namespace {

stream_fault_plan active;

// Passes at most the budget on to the real call; with no budget left, fails.
template <class Call, class Buffer>
ssize_t within_budget(std::int64_t& budget, std::int64_t& total, Call call, int fd, Buffer buffer,
                      std::size_t count) {
  if (budget == 0) {
    errno = active.error;
    return -1;
  }
  // A budget of 10 turns a request for 16 into 10; the next call finds 0 and fails. A negative
  // budget never limits.
  if (budget > 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(budget));
  const ssize_t moved = call(fd, buffer, count);
  if (moved > 0) {
    total += moved;
    if (budget > 0) budget -= moved;
  }
  return moved;
}

ssize_t faulty_read(int fd, void* buffer, std::size_t count) {
  return within_budget(active.read_budget, active.read_total, ::read, fd, buffer, count);
}

ssize_t faulty_write(int fd, const void* buffer, std::size_t count) {
  return within_budget(active.write_budget, active.write_total, ::write, fd, buffer, count);
}

}  // namespace

faulty_stream_syscalls::faulty_stream_syscalls() {
  active = stream_fault_plan{};
  set_stream_syscalls({faulty_read, faulty_write});
}

faulty_stream_syscalls::~faulty_stream_syscalls() {
  set_stream_syscalls(default_stream_syscalls());
}

stream_fault_plan& faulty_stream_syscalls::plan() noexcept {
  return active;
}
