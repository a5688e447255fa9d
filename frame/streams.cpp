/*
 * Moves bytes between a codec's window and a device, a block at a time. An input stream serves
 * bytes from its window until they run out; read_block() then checks for a stop, asks the device
 * for more, holds the count against the measured length and shows new bytes to the tap. An output
 * stream runs the other way: once the window is full, write_out() applies the limit, shows the
 * bytes to the tap, gives them to the device and asks for new room. Opening or attaching first
 * closes whatever the stream held before.
 */
#include "frame/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/strings.h"

namespace {

constexpr off_t page_size = 4096;
// Every request_stream_stop() counts one up; a stream sees the requests made after its watch.
std::atomic<std::uint64_t> stop_requests{0};
// request_stream_stop() may run inside a signal handler, where an atomic that took a lock could
// deadlock with the thread it interrupted.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The count is compared for inequality with the one in the watch: a watch taken at 3 throws once a
// request makes it 4. Relaxed loads are enough, since no other data is handed over with the
// request.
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
// One plain, unsynchronised table shared by all descriptor streams, so it must not be replaced
// while another thread is reading or writing through it.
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

[[noreturn]] void source_device::ended_early(std::int64_t, std::int64_t) {
  throw stream_error(string_id::source_changed, name_, "it ended before its measured length");
}
[[noreturn]] void source_device::grew(std::int64_t) {
  throw stream_error(string_id::source_changed, name_, "it grew past its measured length");
}

descriptor_source::descriptor_source(int fd, const std::string& path, bool owned)
    : fd_(fd), owned_(owned) {
  set_name(path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // Saved before close(), which may overwrite errno. The descriptor is closed here because a
    // constructor that throws never gets its destructor run.
    const int number = errno;
    if (owned_) ::close(fd_);
    fd_ = -1;
    throw stream_error(string_id::read_failed, path, number);
  }
  sized_ = S_ISREG(info.st_mode);
  if (sized_) {
    // Attached at offset 200 in a file of 1000 bytes, the source has base_ 200 and measures 800;
    // rewind() returns to 200, not to 0.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    base_ = at > 0 ? at : 0;
  }
  opened_size_ = info.st_size;
  opened_mtime_ns_ = mtime_ns(info);
}

descriptor_source::~descriptor_source() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

std::unique_ptr<descriptor_source> descriptor_source::open(const std::string& path) {
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  // A regular file goes back to ordinary blocking mode; other kinds keep O_NONBLOCK. If fstat
  // fails here, the constructor repeats the call and reports the error.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return std::make_unique<descriptor_source>(fd, path, true);
}

std::int64_t descriptor_source::measure() {
  if (!sized_) return 0;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, name(), errno);
  // An offset at or past the end of the file gives length 0, never a negative one.
  return info.st_size > base_ ? info.st_size - base_ : 0;
}

std::span<const octet> descriptor_source::read(octet* buffer, std::size_t want) {
  ssize_t got;
  do {
    got = want == 0 ? 0 : syscalls.read(fd_, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw stream_error(string_id::read_failed, name(), errno);
  return {buffer, static_cast<std::size_t>(got)};
}

void descriptor_source::rewind() {
  if (!sized_) throw stream_error(string_id::read_failed, name(), ESPIPE);
  if (::lseek(fd_, base_, SEEK_SET) < 0) throw stream_error(string_id::read_failed, name(), errno);
}

void descriptor_source::changed(const char* how) {
  throw stream_error(string_id::source_changed, name(), how);
}

void descriptor_source::check_unchanged() {
  if (!sized_ || fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw stream_error(string_id::read_failed, name(), errno);
  // Both sizes are of the whole file, without base_ taken off. The time check below catches a
  // rewrite that leaves the size as it was.
  if (info.st_size != opened_size_) changed("its size is not what it was when the job began");
  if (mtime_ns(info) != opened_mtime_ns_) changed("it was written to during the job");
}

void descriptor_source::ended_early(std::int64_t, std::int64_t) {
  changed("it ended before its measured length");
}
void descriptor_source::grew(std::int64_t) {
  changed("it grew past its measured length");
}

descriptor_sink::descriptor_sink(int fd, const std::string& path, bool owned)
    : fd_(fd), owned_(owned) {
  set_name(path);
}

descriptor_sink::~descriptor_sink() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

std::unique_ptr<descriptor_sink> descriptor_sink::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<descriptor_sink>(fd, path, true);
}

std::span<octet> descriptor_sink::room(octet* buffer, std::size_t size) {
  // A destination that starts inside a page (behind a header its caller wrote) gets a short
  // first block, so that every later write starts on a page boundary.
  if (first_) {
    first_ = false;
    // A file from open() has just been truncated and starts at offset 0, so only a borrowed
    // descriptor needs the check.
    if (!owned_) {
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      // At offset 4196 the remainder is 100, so the first block is 65436 bytes of 65536 and ends
      // at 69632, which is 17 pages. On a pipe lseek gives -1 and the block keeps its full size.
      if (at > 0) size -= static_cast<std::size_t>(at % page_size);
    }
  }
  return {buffer, size};
}

void descriptor_sink::take(std::span<const octet> filled) {
  const octet* from = filled.data();
  const octet* const end = from + filled.size();
  while (from < end) {
    // A write may take only part: if 40000 of 65536 bytes go out, the next turn offers the
    // remaining 25536.
    const ssize_t put = syscalls.write(fd_, from, static_cast<std::size_t>(end - from));
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so it is reported as a full disk instead of being
    // tried forever.
    if (put <= 0) throw stream_error(string_id::write_failed, name(), put < 0 ? errno : ENOSPC);
    from += put;
  }
}

void descriptor_sink::close() {
  const int fd = fd_;
  // Cleared before the close, so that neither a second close() nor the destructor closes the same
  // number again, which by then may belong to another file.
  fd_ = -1;
  if (fd >= 0 && owned_ && ::close(fd) != 0 && errno != EINTR)
    throw stream_error(string_id::write_failed, name(), errno);
}

std::span<const octet> memory_source::read(octet*, std::size_t want) {
  // The bytes are lent from the caller's memory and the buffer stays untouched. At the end the
  // last term is 0, which gives the empty span that means end of input.
  const std::size_t n = std::min({want, block_, bytes_.size() - at_});
  const auto* from = reinterpret_cast<const octet*>(bytes_.data()) + at_;
  at_ += n;
  return {from, n};
}

memory_sink::~memory_sink() {
  std::free(block_);
}

std::span<octet> memory_sink::room(octet*, std::size_t) {
  if (used_ >= capacity_) {
    // Doubling keeps the copying low: with the default room the block goes 65536, 131072, 262144.
    // The test before each doubling stops the size from wrapping round.
    std::size_t capacity = capacity_ ? capacity_ : std::max<std::size_t>(room_, 4096);
    while (capacity <= used_) {
      if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    // A block that may not pass its cap needs no more than the cap and one byte past it (the
    // byte that tells the stream the cap was passed).
    if (cap_ != 0 && capacity > cap_ + 1) capacity = static_cast<std::size_t>(cap_ + 1);
    // Room must never be empty, because put() stores a byte right after a flush without looking
    // again. With a cap of 10000 and 10001 bytes used, the clamp gives 10001 and this line makes
    // it 10002.
    if (capacity <= used_) capacity = used_ + 1;
    // Kept in its own variable, since a failed realloc leaves the old block allocated and the
    // destructor must still free it. Success may move the block, so pointers from an earlier
    // room() no longer hold.
    void* larger = std::realloc(block_, capacity);
    if (!larger) throw std::bad_alloc();
    block_ = static_cast<std::uint8_t*>(larger);
    capacity_ = capacity;
  }
  const std::size_t n = std::min(capacity_ - used_, room_);
  return {reinterpret_cast<octet*>(block_ + used_), n};
}

void memory_sink::take(std::span<const octet> filled) {
  used_ += filled.size();
}

void* memory_sink::release() noexcept {
  void* block = block_;
  if (!block) {
    block = std::malloc(1);
  } else if (capacity_ > used_ + 64 * 1024) {
    // Trimmed only when more than 64 KiB lie unused: 140000 bytes in a block of 262144 are, 10000
    // in 65536 are not. If shrinking fails, the larger block is still valid and is handed over as
    // it is.
    if (void* smaller = std::realloc(block_, used_ ? used_ : 1)) block = smaller;
  }
  block_ = nullptr;
  capacity_ = used_ = 0;
  return block;
}

bool input_stream::open(const std::string& path) {
  close();
  std::unique_ptr<descriptor_source> device = descriptor_source::open(path);
  if (!device) return false;
  owned_device_ = std::move(device);
  start(*owned_device_);
  return true;
}

void input_stream::attach(int fd, const std::string& path) {
  close();
  owned_device_ = std::make_unique<descriptor_source>(fd, path, false);
  start(*owned_device_);
}

void input_stream::attach(source_device& device) {
  close();
  start(device);
}

int input_stream::fd() const noexcept {
  auto* descriptor = dynamic_cast<const descriptor_source*>(device_);
  return descriptor ? descriptor->fd() : -1;
}

const std::string& input_stream::path() const noexcept {
  static const std::string none;
  return device_ ? device_->name() : none;
}

void input_stream::start(source_device& device) {
  // Taken afresh at each start, so requests made before it don't end this job. A caller's own
  // watch must therefore be set after open or attach.
  stop_ = stop_watch{nullptr, stop_requests_now()};
  device_ = &device;
  // Left uninitialised: every byte is written before it is read.
  if (!buffer_) buffer_.reset(new octet[buffer_size + 1]);
  block_ = buffer_.get();
  w_.in_next = w_.in_end = block_;
  block_offset_ = 0;
  tapped_ = 0;
  ended_ = false;
  sized_ = device.sized();
  measure();
  // A file that reports no bytes may still hold some: one read tells, and what it finds is
  // the first buffer.
  if (sized_ && length_ == 0 && limit_ < 0 && device.may_hold_more_than_reported()) {
    sized_ = false;
    if (read_block() == 0) {
      // The file really is empty. The trial read marked the stream as ended with unknown length,
      // so both are put back and it counts as a source of known length 0, which can be rewound.
      sized_ = true;
      ended_ = false;
      place_end_mark();
    }
  }
}

void input_stream::close() noexcept {
  device_ = nullptr;
  owned_device_.reset();
  w_.in_next = w_.in_end = w_.in_end_mark = nullptr;
}

void input_stream::measure() {
  if (!sized_) {
    length_ = 0;
    place_end_mark();
    return;
  }
  length_ = device_->measure();
  // The limit only shortens: 500 on a file of 300 bytes leaves 300.
  if (limit_ >= 0 && length_ > limit_) length_ = limit_;
  place_end_mark();
}

void input_stream::place_end_mark() noexcept {
  if (!sized_) {
    w_.in_end_mark = w_.in_end;
    return;
  }
  std::int64_t at = length_ - block_offset_;
  const std::int64_t held = w_.in_end - block_;
  if (at < 0) at = 0;
  // With length 100000 and a first block of 65536, the mark lands one past the window's end, so
  // at_end() stays false even when the window is used up. In the second block of 34464 the mark
  // meets the window's end, and reaching it is the end of input.
  if (at > held + 1) at = held + 1;
  w_.in_end_mark = block_ + at;
}

void input_stream::rewind() {
  if (!sized_) throw stream_error(string_id::read_failed, path(), ESPIPE);
  check_unchanged();
  device_->rewind();
  block_offset_ = 0;
  block_ = buffer_.get();
  w_.in_next = w_.in_end = block_;
  // Kept because measure() overwrites length_; both values have the limit applied, so they compare
  // alike.
  const std::int64_t first_length = length_;
  measure();
  if (length_ != first_length)
    throw stream_error(string_id::source_changed, path(),
                       "its length is not the same on the second pass");
}

void input_stream::check_unchanged() {
  if (device_) device_->check_unchanged();
}

// Reads the next block into the (used up) window; the number of bytes read, 0 at the end.
std::int64_t input_stream::read_block() {
  check_stop(stop_);
  // Counts the whole old window as consumed, so any byte still unread in it would be lost. Callers
  // come here only once the window is used up.
  block_offset_ += w_.in_end - block_;
  block_ = buffer_.get();
  w_.in_next = w_.in_end = block_;
  // A source with a limit is not read past it, nor one whose device asks for no more.
  std::size_t want = buffer_size;
  if (sized_ && (limit_ >= 0 || !device_->reads_past_length()))
    want = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - block_offset_, 0, static_cast<std::int64_t>(want)));
  std::span<const octet> got;
  try {
    // With nothing left to want, the device isn't called. A device that reads past its length is
    // asked for a full buffer even at the last block, so extra bytes show up in the count below.
    got = want == 0 && sized_ ? std::span<const octet>() : device_->read(buffer_.get(), want);
  } catch (...) {
    // The window is already empty and moved on, so the end mark has to be set to match before the
    // error leaves.
    place_end_mark();
    throw;
  }
  // A device may lend its own memory instead of filling the buffer. An empty span can have a null
  // pointer, and then the buffer stands in so that the window's pointers stay usable.
  block_ = got.data() ? got.data() : buffer_.get();
  w_.in_next = block_;
  w_.in_end = block_ + got.size();
  const auto count = static_cast<std::int64_t>(got.size());
  if (sized_) {
    // An empty read is fine only at the measured length; a short one is not an error, since the
    // next call carries on from there.
    if (count == 0 && block_offset_ < length_) device_->ended_early(block_offset_, length_);
    if (block_offset_ + count > length_) device_->grew(length_);
  } else if (count == 0) {
    ended_ = true;
    length_ = block_offset_;
  }
  place_end_mark();
  if (tap_ && block_offset_ + count > tapped_) {
    // After a rewind the tap doesn't see bytes twice. If 65536 were tapped and a block now covers
    // 40000 to 80000, the first 25536 are skipped and 14464 handed on.
    const std::int64_t skip = tapped_ - block_offset_;
    tap_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block_) + skip,
                                       static_cast<std::size_t>(count - skip)));
    tapped_ = block_offset_ + count;
  }
  return count;
}

int input_stream::refill() {
  // At the end already: a read past it does not move the position.
  if (ended_ || (sized_ && position() >= length_)) return -1;
  if (read_block() == 0) return -1;
  return static_cast<std::uint8_t>(*w_.in_next++);
}

bool input_stream::fill_ahead() {
  // Unlike refill(), this leaves the new byte in the window, so at_end() can look ahead without
  // moving the position.
  if (ended_) return false;
  return read_block() > 0;
}

bool output_stream::open(const std::string& path) {
  abandon();
  std::unique_ptr<descriptor_sink> device = descriptor_sink::open(path);
  if (!device) return false;
  owned_device_ = std::move(device);
  start(*owned_device_);
  return true;
}

void output_stream::attach(int fd, const std::string& path) {
  abandon();
  owned_device_ = std::make_unique<descriptor_sink>(fd, path, false);
  start(*owned_device_);
}

void output_stream::attach(sink_device& device) {
  abandon();
  start(device);
}

const std::string& output_stream::path() const noexcept {
  static const std::string none;
  return device_ ? device_->name() : none;
}

void output_stream::start(sink_device& device) {
  stop_ = stop_watch{nullptr, stop_requests_now()};
  device_ = &device;
  if (!buffer_) buffer_.reset(new octet[buffer_size]);
  flushed_ = 0;
  // Emptied before the device is asked for room: if that throws, abandon() finds no bytes to
  // write.
  room_ = w_.out_next = w_.out_limit = nullptr;
  next_room();
}

void output_stream::next_room() {
  const std::span<octet> room = device_->room(buffer_.get(), buffer_size);
  room_ = w_.out_next = room.data();
  w_.out_limit = room.data() + room.size();
}

void output_stream::flush() {
  // The stop is checked here and not in write_out(), so abandon() can still send out buffered
  // bytes after a stop.
  check_stop(stop_);
  write_out();
}

void output_stream::write_out() {
  std::size_t count = static_cast<std::size_t>(w_.out_next - room_);
  const bool passes = limit_ >= 0 && flushed_ + static_cast<std::int64_t>(count) > limit_;
  // What fits under the limit still goes out; the job then ends with output_limit_passed.
  if (passes) [[unlikely]]
    count = static_cast<std::size_t>(limit_ > flushed_ ? limit_ - flushed_ : 0);
  const std::span<const octet> filled(room_, count);
  if (tap_ && count > 0)
    tap_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(room_), count));
  // Reset before the device takes the bytes, so that if it throws, the write_out() in abandon()
  // doesn't send the same bytes again.
  w_.out_next = room_;
  if (count > 0) device_->take(filled);
  flushed_ += static_cast<std::int64_t>(count);
  // With limit 100000 and 65536 flushed, a full buffer is cut to 34464 and then this throws. The
  // window is empty by now, so a later abandon() adds nothing.
  if (passes) [[unlikely]]
    throw output_limit_passed{limit_};
  next_room();
}

void output_stream::release() noexcept {
  device_ = nullptr;
  owned_device_.reset();
  room_ = w_.out_next = w_.out_limit = nullptr;
}

void output_stream::close() {
  if (!device_) return;
  try {
    flush();
    device_->close();
  } catch (...) {
    // This calls the device's close() again if that was what failed, so a sink must bear a second
    // call; descriptor_sink does, as its descriptor is already cleared.
    abandon();
    throw;
  }
  release();
}

void output_stream::abandon() noexcept {
  if (!device_) return;
  // What was written before the failure still reaches the file.
  try {
    write_out();
  } catch (...) {
  }
  // A separate try, so that the device is closed even when the last write failed.
  try {
    device_->close();
  } catch (...) {
  }
  release();
}
