/*
 * Moves file data through a 64 KiB buffer per stream, so a system call serves a whole buffer of
 * bytes. On the reading side buffer_offset_ counts the bytes that came before the buffer, and the
 * end mark expresses the measured length as a pointer into it, so it is placed again after each
 * refill, measurement or rewind. Failed reads and writes are thrown as stream_error, while a
 * failed open returns false.
 */
#include "engine/streams.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/strings.h"

namespace {
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void request_stream_stop() noexcept { stop_requested.store(true, std::memory_order_relaxed); }
void clear_stream_stop() noexcept { stop_requested.store(false, std::memory_order_relaxed); }

stream_error::stream_error(int id, std::string file, int number)
    : std::runtime_error(std::strerror(number)), string_id(id), path(std::move(file)),
      error_number(number) {}

bool input_stream::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  path_ = path;
  // One byte more than a buffer's worth, so that the end mark may point just past it.
  if (!buffer_) buffer_ = std::make_unique<octet[]>(buffer_size + 1);
  w_.in_next = w_.in_end = buffer_.get();
  buffer_offset_ = 0;
  // Comes after the buffer and the zero offset are set, because measuring ends by placing the end
  // mark from both.
  measure();
  return true;
}

void input_stream::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  w_.in_next = w_.in_end = w_.in_end_mark = nullptr;
}

void input_stream::measure() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, path_, errno);
  length_ = info.st_size;
  place_end_mark();
}

// With a length of 100000 and offset 0 the mark is capped at 65537, which a full buffer of 65536
// bytes never reaches; after the refill the offset is 65536 and the mark sits at 34464, the true
// end.
void input_stream::place_end_mark() noexcept {
  std::int64_t at = length_ - buffer_offset_;
  if (at < 0) at = 0;
  if (at > static_cast<std::int64_t>(buffer_size) + 1) at = buffer_size + 1;
  w_.in_end_mark = buffer_.get() + at;
}

void input_stream::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw stream_error(string_id::read_failed, path_, errno);
  buffer_offset_ = 0;
  w_.in_next = w_.in_end = buffer_.get();
  measure();
}

int input_stream::refill() {
  // The old buffer is used up here, so adding its size while the pointers go back to the start
  // leaves position() unchanged.
  buffer_offset_ += w_.in_end - buffer_.get();
  w_.in_next = w_.in_end = buffer_.get();
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.get(), buffer_size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw stream_error(string_id::read_failed, path_, errno);
  if (got == 0) {
    // The file ended before its measured length (it shrank while we read it): the end of the
    // input is where the data ends, so end_of_input cannot wait for bytes that never come.
    if (length_ > buffer_offset_) length_ = buffer_offset_;
    place_end_mark();
    return -1;
  }
  w_.in_end = buffer_.get() + got;
  place_end_mark();
  return static_cast<std::uint8_t>(*w_.in_next++);
}

bool output_stream::open(const std::string& path) {
  abandon();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  path_ = path;
  if (!buffer_) buffer_ = std::make_unique<octet[]>(buffer_size);
  w_.out_next = buffer_.get();
  w_.out_limit = buffer_.get() + buffer_size;
  flushed_ = 0;
  return true;
}

void output_stream::flush() {
  const octet* from = buffer_.get();
  while (from < w_.out_next) {
    ssize_t put = ::write(fd_, from, static_cast<std::size_t>(w_.out_next - from));
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as a full disk; retrying it could loop forever.
    if (put <= 0) {
      int number = put < 0 ? errno : ENOSPC;
      // Drops the unwritten bytes, so the flush inside abandon() finds nothing left and does not
      // repeat the failed write.
      w_.out_next = buffer_.get();
      throw stream_error(string_id::write_failed, path_, number);
    }
    from += put;
    flushed_ += put;
  }
  w_.out_next = buffer_.get();
}

void output_stream::close() {
  if (fd_ < 0) return;
  try {
    flush();
  } catch (...) {
    abandon();
    throw;
  }
  int fd = fd_;
  // Cleared before the descriptor is closed, so a throw below leaves the stream closed and no
  // later call closes the same number again.
  fd_ = -1;
  w_.out_next = w_.out_limit = nullptr;
  if (::close(fd) != 0 && errno != EINTR) throw stream_error(string_id::write_failed, path_, errno);
}

// Still tries to write what is buffered, but swallows a failure.
void output_stream::abandon() noexcept {
  if (fd_ < 0) return;
  try {
    flush();
  } catch (...) {
  }
  ::close(fd_);
  fd_ = -1;
  w_.out_next = w_.out_limit = nullptr;
}
