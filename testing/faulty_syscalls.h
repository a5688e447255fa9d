// System calls for the job streams that fail on purpose, for tests of the error paths: reads
// pass a budget of bytes and then fail with an error number, and so do writes. The bytes that
// did pass are counted, so a clean run tells how many a job moves.
#pragma once

#include <cerrno>
#include <cstdint>

struct stream_fault_plan {
  std::int64_t read_budget = -1;  // -1: never fails
  std::int64_t write_budget = -1;
  int error = EIO;
  std::int64_t read_total = 0;
  std::int64_t write_total = 0;
};

// Puts the failing calls in place for its lifetime; plan() is what they follow.
class faulty_stream_syscalls {
 public:
  faulty_stream_syscalls();
  ~faulty_stream_syscalls();
  faulty_stream_syscalls(const faulty_stream_syscalls&) = delete;
  faulty_stream_syscalls& operator=(const faulty_stream_syscalls&) = delete;

  stream_fault_plan& plan() noexcept;
};
