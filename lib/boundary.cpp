/*
 * Turns C++ exceptions into status codes and a per-thread error text for the C interface, and
 * carries a job's options, thread count and progress across it. A call_scope clears the old text
 * and silences the error echo; status_of_exception later stores the detail of whatever was thrown
 * and picks the status. tarnel_last_error then reads that text on the same thread.
 */
#include "lib/boundary.h"

#include <exception>
#include <mutex>
#include <new>

#include "codec_io/error.h"
#include "codecs/common/coding_threads.h"
#include "codecs/statistical/huffman.h"
#include "frame/large_pages.h"

namespace tarnel_detail {

// The detail text of the thread's last failure (tarnel_last_error).
thread_local std::string last_error;

namespace {

// How deep in library calls this thread is: only the outermost call turns the echo back on.
thread_local int call_depth = 0;

}  // namespace

void fail(int status, std::string detail) {
  throw failure{status, std::move(detail)};
}

void set_last_error(const std::string& text) noexcept {
  try {
    // The copy may allocate; if that throws, the text is left empty, since no exception may leave
    // a noexcept function.
    last_error = text;
  } catch (...) {
    last_error.clear();
  }
}

void clear_last_error() noexcept {
  last_error.clear();
}

call_scope::call_scope() noexcept {
  if (call_depth++ == 0) set_lib_error_echo(false);
  clear_last_error();
}

call_scope::~call_scope() {
  if (--call_depth == 0) set_lib_error_echo(true);
}

int status_of_exception() noexcept {
  try {
    // Rethrows the exception being handled, so call this only from within a catch block; with none
    // active, the program terminates.
    throw;
  } catch (const failure& caught) {
    set_last_error(caught.detail);
    return caught.status;
  } catch (const coding_error& caught) {
    set_last_error(caught.report);
    return caught.code == lib_error_code::no_memory ? TARNEL_OUT_OF_MEMORY : TARNEL_MALFORMED_INPUT;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stand before the general one to
    // keep its own status.
    release_memory_cushion();
    set_last_error("memory ran out");
    return TARNEL_OUT_OF_MEMORY;
  } catch (const std::exception& caught) {
    set_last_error(std::string("internal fault: ") + caught.what());
    return TARNEL_INTERNAL_ERROR;
  } catch (...) {
    set_last_error("internal fault");
    return TARNEL_INTERNAL_ERROR;
  }
}

void prepare_thread() noexcept {
  static std::once_flag large_pages;
  std::call_once(large_pages, use_large_pages);
  // The trace writer is the process's: set once, before the first job reads it.
  static std::once_flag trace;
  std::call_once(trace, [] { set_huffman_trace_output(nullptr); });
}

job_options::~job_options() {
  // Through a volatile pointer, so that the stores are not left out as dead.
  volatile char* bytes = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) bytes[i] = 0;
}

void read_options(const tarnel_options* given, job_options& options) {
  // Null options leave the job's existing values untouched.
  if (!given) return;
  tarnel_options taken;
  if (!take_struct(given, taken, sizeof(tarnel_options)))
    fail(TARNEL_BAD_ARGUMENT, "the options' struct_size is smaller than tarnel_options");
  if (taken.password_length > 0) {
    if (!taken.password) fail(TARNEL_BAD_ARGUMENT, "the password is null but its length is not 0");
    const char* bytes = static_cast<const char*>(taken.password);
    if (std::memchr(bytes, 0, taken.password_length))
      fail(TARNEL_BAD_ARGUMENT, "the password holds a zero byte, which no method can take");
    options.password.assign(bytes, taken.password_length);
  }
  if (taken.threads < 0) fail(TARNEL_BAD_ARGUMENT, "the thread count is negative");
  // Negative counts were refused above, so only 0 changes here, to one thread.
  options.threads = taken.threads < 1 ? 1 : taken.threads;
  options.output_limit = taken.output_limit;
  options.progress = taken.progress;
  options.progress_user = taken.progress_user;
}

coding_threads_scope::coding_threads_scope(int threads) noexcept
    : earlier_(coding::coding_threads()) {
  coding::set_coding_threads(threads);
}

coding_threads_scope::~coding_threads_scope() {
  coding::set_coding_threads(earlier_);
}

// Returns true once the callback has asked to stop; that answer sticks, and the callback is not
// called again. Going from read 900, written 50 to read 100, written 80 counts as 800 + 30 = 830
// moved.
bool progress_reporter::report(std::uint64_t read, std::uint64_t written, bool forced) {
  if (!fn_ || cancelled_) return cancelled_;
  // A second pass starts the read count over: that is movement too.
  const std::uint64_t moved =
      (read > last_read_ ? read - last_read_ : last_read_ - read) + (written - last_written_);
  // A skipped report leaves the last counts alone, so small steps add up until they reach the
  // threshold.
  if (!forced && moved < progress_step) return false;
  last_read_ = read;
  last_written_ = written;
  cancelled_ = fn_(user_, read, written, total_) != 0;
  return cancelled_;
}

}  // namespace tarnel_detail

extern "C" const char* tarnel_last_error(void) {
  // The pointer refers to the calling thread's own string, so copy the text before that thread's
  // next library call.
  return tarnel_detail::last_error.c_str();
}
