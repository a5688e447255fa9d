/*
 * Moves a job's bytes between file descriptors and 64 KiB buffers. get() and put() work on the
 * window's pointers and come here only when a buffer is used up: reading goes through refill or
 * fill_ahead to read_block, writing through flush to write_out. Both paths first compare the
 * shared stop counter with the stream's own watch. start resets a stream's state, so open or
 * attach has to come before the first byte. A source of known length is also held to that length
 * block by block.
 */
#include "frame/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "frame/strings.h"

namespace {

constexpr off_t page_size = 4096;
// Every request_stream_stop() counts one up; a stream sees the requests made after its watch.
std::atomic<std::uint64_t> stop_requests{0};
// The counter may be raised in a signal handler, where an atomic built on a lock could deadlock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Relaxed loads are enough, because no other data is handed over along with the count or the flag.
void check_stop(const stop_watch& watch) {
  if (stop_requests.load(std::memory_order_relaxed) != watch.since ||
      (watch.flag && watch.flag->load(std::memory_order_relaxed))) [[unlikely]]
    throw job_stopped{};
}

std::int64_t mtime_ns(const struct stat& info) noexcept {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

namespace {
stream_syscalls syscalls = default_stream_syscalls();
}

stream_syscalls default_stream_syscalls() noexcept {
  return {::read, ::write};
}
void set_stream_syscalls(stream_syscalls calls) noexcept {
  syscalls = calls;
}

void request_stream_stop() noexcept {
  stop_requests.fetch_add(1, std::memory_order_relaxed);
}
std::uint64_t stop_requests_now() noexcept {
  return stop_requests.load(std::memory_order_relaxed);
}

stream_error::stream_error(int id, std::string file, int number)
    : std::runtime_error(std::strerror(number)),
      string_id(id),
      path(std::move(file)),
      error_number(number) {}

stream_error::stream_error(int id, std::string file, std::string reason)
    : std::runtime_error(reason), string_id(id), path(std::move(file)), error_number(0) {}

bool input_stream::open(const std::string& path) {
  close();
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  start(fd, path, true);
  return true;
}

void input_stream::attach(int fd, const std::string& path) {
  close();
  start(fd, path, false);
}

void input_stream::start(int fd, const std::string& path, bool owned) {
  // This replaces an earlier watch, so set_stop_watch has to be called after open or attach.
  stop_ = stop_watch{nullptr, stop_requests_now()};
  fd_ = fd;
  owns_fd_ = owned;
  path_ = path;
  // One byte more than a buffer's worth, so that the end mark may point just past it.
  if (!buffer_) buffer_ = std::make_unique<octet[]>(buffer_size + 1);
  w_.in_next = w_.in_end = buffer_.get();
  buffer_offset_ = 0;
  tapped_ = 0;
  ended_ = false;
  base_ = 0;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, path_, errno);
  sized_ = S_ISREG(info.st_mode);
  if (sized_) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    base_ = at > 0 ? at : 0;
  }
  measure();
  opened_size_ = info.st_size;
  opened_mtime_ns_ = mtime_ns(info);
  // A file that reports no bytes may still hold some (the files under /proc do): one read
  // tells, and what it finds is the first buffer.
  if (sized_ && length_ == 0 && limit_ < 0) {
    // Counting as unknown length keeps read_block from reporting the bytes it finds as growth past
    // 0. If it finds none, the file is empty and becomes a source of known length again, so rewind
    // still works.
    sized_ = false;
    if (read_block() == 0) {
      sized_ = true;
      ended_ = false;
      place_end_mark();
    }
  }
}

void input_stream::close() noexcept {
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
  fd_ = -1;
  w_.in_next = w_.in_end = w_.in_end_mark = nullptr;
}

void input_stream::measure() {
  if (!sized_) {
    length_ = 0;
    place_end_mark();
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, path_, errno);
  // A file of 100 bytes attached at offset 30 has 70 left; a limit of 50 cuts that to 50.
  length_ = info.st_size > base_ ? info.st_size - base_ : 0;
  if (limit_ >= 0 && length_ > limit_) length_ = limit_;
  place_end_mark();
}

void input_stream::place_end_mark() noexcept {
  if (!sized_) {
    w_.in_end_mark = w_.in_end;
    return;
  }
  std::int64_t at = length_ - buffer_offset_;
  if (at < 0) at = 0;
  // A length of 65537 puts the mark one past the full buffer, so at_end still says no after 65536
  // bytes. A length of 65536 puts it at the buffer's end, and at_end says yes without another
  // read.
  if (at > static_cast<std::int64_t>(buffer_size) + 1) at = buffer_size + 1;
  w_.in_end_mark = buffer_.get() + at;
}

void input_stream::changed(const char* how) {
  throw stream_error(string_id::source_changed, path_, how);
}

// tapped_ is left alone, so the second pass does not hand the tap the same bytes again. A source
// of unknown length fails with ESPIPE.
void input_stream::rewind() {
  if (!sized_) throw stream_error(string_id::read_failed, path_, ESPIPE);
  check_unchanged();
  if (::lseek(fd_, base_, SEEK_SET) < 0) throw stream_error(string_id::read_failed, path_, errno);
  buffer_offset_ = 0;
  w_.in_next = w_.in_end = buffer_.get();
  const std::int64_t first_length = length_;
  measure();
  if (length_ != first_length) changed("its length is not the same on the second pass");
}

void input_stream::check_unchanged() {
  if (!sized_ || fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, path_, errno);
  if (info.st_size != opened_size_) changed("its size is not what it was when the job began");
  if (mtime_ns(info) != opened_mtime_ns_) changed("it was written to during the job");
}

// Reads the next block into the (used up) buffer; the number of bytes read, 0 at the end.
std::int64_t input_stream::read_block() {
  check_stop(stop_);
  // Bytes not yet taken from the buffer would be skipped here.
  buffer_offset_ += w_.in_end - buffer_.get();
  w_.in_next = w_.in_end = buffer_.get();
  // A source with a limit is not read past it.
  std::size_t want = buffer_size;
  // With a limit of 100000 the second block asks for 100000 - 65536 = 34464 bytes; a full read
  // could return more and be taken for growth.
  if (sized_ && limit_ >= 0)
    want = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - buffer_offset_, 0, static_cast<std::int64_t>(want)));
  ssize_t got;
  do {
    got = want == 0 ? 0 : syscalls.read(fd_, buffer_.get(), want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int number = errno;
    place_end_mark();
    throw stream_error(string_id::read_failed, path_, number);
  }
  w_.in_end = buffer_.get() + got;
  if (sized_) {
    // Growth shows here only when a read runs over the measured end. If the length falls on a
    // block's end nothing more is read, and it is left to check_unchanged.
    if (got == 0 && buffer_offset_ < length_) changed("it ended before its measured length");
    if (buffer_offset_ + got > length_) changed("it grew past its measured length");
  } else if (got == 0) {
    ended_ = true;
    length_ = buffer_offset_;
  }
  place_end_mark();
  // With tapped_ at 10, a block holding bytes 0 to 24 hands on only 10 to 24.
  if (tap_ && buffer_offset_ + got > tapped_) {
    const std::int64_t skip = tapped_ - buffer_offset_;
    tap_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer_.get()) + skip,
                                       static_cast<std::size_t>(got - skip)));
    tapped_ = buffer_offset_ + got;
  }
  return got;
}

int input_stream::refill() {
  // At the end already: a read past it does not move the position.
  if (ended_ || (sized_ && position() >= length_)) return -1;
  if (read_block() == 0) return -1;
  return static_cast<std::uint8_t>(*w_.in_next++);
}

bool input_stream::fill_ahead() {
  if (ended_) return false;
  return read_block() > 0;
}

// O_TRUNC empties an existing file at once, so checks on the destination belong before this call.
bool output_stream::open(const std::string& path) {
  abandon();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  start(fd, path, true);
  return true;
}

void output_stream::attach(int fd, const std::string& path) {
  abandon();
  start(fd, path, false);
}

void output_stream::start(int fd, const std::string& path, bool owned) {
  stop_ = stop_watch{nullptr, stop_requests_now()};
  fd_ = fd;
  owns_fd_ = owned;
  path_ = path;
  if (!buffer_) buffer_ = std::make_unique<octet[]>(buffer_size);
  w_.out_next = buffer_.get();
  w_.out_limit = buffer_.get() + buffer_size;
  flushed_ = 0;
  // A destination that starts inside a page (behind a header its caller wrote) gets a short
  // first block, so that every later write starts on a page boundary.
  if (!owned) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // At offset 5000 the first block is 65536 - 904 = 64632 bytes and ends at 69632, which is 17
    // pages.
    if (at > 0) w_.out_limit -= at % page_size;
  }
}

// The stop check is here and not in write_out, so that abandon can still write the buffered bytes
// after a stop.
void output_stream::flush() {
  check_stop(stop_);
  write_out();
}

void output_stream::write_out() {
  const octet* from = buffer_.get();
  // The whole buffer is counted before any of it goes out: with a limit of 100 and 150 bytes
  // buffered, none are written. Emptying the buffer keeps a later abandon from trying them again.
  if (limit_ >= 0 && flushed_ + (w_.out_next - from) > limit_) [[unlikely]] {
    w_.out_next = buffer_.get();
    throw output_limit_passed{limit_};
  }
  if (tap_ && w_.out_next > from)
    tap_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(from),
                                       static_cast<std::size_t>(w_.out_next - from)));
  while (from < w_.out_next) {
    ssize_t put = syscalls.write(fd_, from, static_cast<std::size_t>(w_.out_next - from));
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so ENOSPC is given as the reason.
    if (put <= 0) {
      int number = put < 0 ? errno : ENOSPC;
      w_.out_next = buffer_.get();
      throw stream_error(string_id::write_failed, path_, number);
    }
    from += put;
    flushed_ += put;
  }
  w_.out_next = buffer_.get();
  w_.out_limit = buffer_.get() + buffer_size;
}

void output_stream::release_fd() noexcept {
  const int fd = fd_;
  fd_ = -1;
  w_.out_next = w_.out_limit = nullptr;
  if (owns_fd_) ::close(fd);
}

void output_stream::close() {
  if (fd_ < 0) return;
  try {
    flush();
  } catch (...) {
    // After a stop, flush has thrown before writing, and abandon still writes the buffer. The
    // descriptor is released before the error goes on.
    abandon();
    throw;
  }
  const int fd = fd_;
  const bool owned = owns_fd_;
  // Cleared before the system close, so a failure there leaves the stream closed and the
  // destructor does not close the same number again.
  fd_ = -1;
  w_.out_next = w_.out_limit = nullptr;
  if (owned && ::close(fd) != 0 && errno != EINTR)
    throw stream_error(string_id::write_failed, path_, errno);
}

void output_stream::abandon() noexcept {
  if (fd_ < 0) return;
  // What was written before the failure still reaches the file.
  try {
    write_out();
  } catch (...) {
  }
  release_fd();
}
