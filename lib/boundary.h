// What every entry point of the C interface shares: the failure a job throws inside the
// library, the per-thread detail text, the copy of a caller's structure by its struct_size,
// and the guard that turns whatever a call throws into a status code.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "lib/tarnel.h"

namespace tarnel_detail {

// A job's end for a reason the library names itself; caught at the C boundary.
struct failure {
  int status;
  std::string detail;
};

[[noreturn]] void fail(int status, std::string detail);

// The detail text of the thread's last failure.
void set_last_error(const std::string& text) noexcept;
void clear_last_error() noexcept;

// Copies a caller's structure of struct_size bytes into a zeroed one of this build's size:
// fields the caller's older structure lacks read as zero. False for a null pointer or a size
// below the first release's.
template <class Struct>
bool take_struct(const Struct* given, Struct& taken, std::size_t first_release_size) noexcept {
  std::memset(&taken, 0, sizeof taken);
  if (!given) return false;
  const std::size_t size = given->struct_size;
  if (size < first_release_size) return false;
  std::memcpy(&taken, given, size < sizeof taken ? size : sizeof taken);
  taken.struct_size = sizeof taken;
  return true;
}

// Hands a filled structure back into the caller's, no further than its struct_size; the
// caller's struct_size stays as it was.
template <class Struct>
void give_struct(Struct* caller, const Struct& filled) noexcept {
  const std::size_t size = caller->struct_size;
  std::memcpy(caller, &filled, size < sizeof filled ? size : sizeof filled);
  caller->struct_size = size;
}

// For the length of one call on this thread: the codecs' reports are not echoed to standard
// error, and the detail text starts empty. Calls nest (a callback may call the library).
class call_scope {
 public:
  call_scope() noexcept;
  ~call_scope();
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;
};

// Runs body inside a call_scope and gives its status; every exception becomes a status, with
// its detail in tarnel_last_error().
int status_of_exception() noexcept;

template <class Body>
int guarded(Body&& body) noexcept {
  call_scope scope;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return status_of_exception();
  }
}

// What the library settles before its first job: the Huffman encoder's trace
// lines go nowhere (a library writes nothing to standard output), and the codecs' large
// tables come from the system's large pages, as in the frame's jobs.
void prepare_thread() noexcept;

// The options a job takes, checked and copied.
struct job_options {
  std::string password;  // no zero byte in it
  int threads = 1;
  std::uint64_t output_limit = 0;
  tarnel_progress_fn progress = nullptr;
  void* progress_user = nullptr;

  job_options() = default;
  job_options(const job_options&) = delete;
  job_options& operator=(const job_options&) = delete;
  // The password's bytes are cleared when the job is done with them.
  ~job_options();
};
// Fills options from the caller's (null: the defaults); a bad one throws failure.
void read_options(const tarnel_options* given, job_options& options);

// Sets the coding threads for the job and puts the earlier count back when it ends.
class coding_threads_scope {
 public:
  explicit coding_threads_scope(int threads) noexcept;
  ~coding_threads_scope();
  coding_threads_scope(const coding_threads_scope&) = delete;
  coding_threads_scope& operator=(const coding_threads_scope&) = delete;

 private:
  int earlier_;
};

// Calls the progress callback no more often than every progress_step bytes of movement
// (unless forced); a nonzero answer marks the job cancelled and returns true.
class progress_reporter {
 public:
  static constexpr std::uint64_t progress_step = 64 * 1024;

  progress_reporter(tarnel_progress_fn fn, void* user) noexcept : fn_(fn), user_(user) {}
  void set_total(std::int64_t total) noexcept { total_ = total; }
  bool report(std::uint64_t read, std::uint64_t written, bool forced);
  bool cancelled() const noexcept { return cancelled_; }

 private:
  tarnel_progress_fn fn_;
  void* user_;
  std::int64_t total_ = -1;
  std::uint64_t last_read_ = 0, last_written_ = 0;
  bool cancelled_ = false;
};

inline constexpr const char* cancelled_detail = "the progress callback cancelled the job";

}  // namespace tarnel_detail
