// The job's two streams: buffered readers and writers over file descriptors, so a job makes
// one system call per buffer, not per byte. The source length is measured when the stream is
// opened and again when it is rewound; the end of input is then a comparison.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "codec_io/hooks.h"

// A read or write error of a job stream; the job ends with it. The message is the string
// table's text under string_id, filled with the path and the reason.
struct stream_error : std::runtime_error {
  stream_error(int string_id, std::string path, int error_number);
  stream_error(int string_id, std::string path, std::string reason);
  int string_id;
  std::string path;
  int error_number;  // 0 when the reason is not a system error
};

// Asks every stream open now to fail its next refill or flush with job_stopped
// (async-signal-safe); a stream opened afterwards does not see the request.
void request_stream_stop() noexcept;
struct job_stopped {};

// What else ends a stream's job early: the job's own stop flag, set from any thread, and the
// point (of request_stream_stop's requests) from which requests reach the job.
struct stop_watch {
  const std::atomic<bool>* flag = nullptr;
  std::uint64_t since = 0;
};
// The point of requests as it stands now: a watch taken here sees only later requests.
std::uint64_t stop_requests_now() noexcept;

// Thrown when a destination with a limit is about to pass it; nothing past the limit is
// written.
struct output_limit_passed {
  std::int64_t limit;
};

// The system calls through which the streams read and write their buffers: ::read and
// ::write unless a test puts in its own, to make them fail at a chosen byte.
struct stream_syscalls {
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
};
void set_stream_syscalls(stream_syscalls calls) noexcept;
stream_syscalls default_stream_syscalls() noexcept;

// Bytes handed on as they pass through a stream.
using byte_tap = std::function<void(std::span<const std::uint8_t>)>;

// Each stream keeps its buffer positions in a stream_window: the job streams in the one the
// hook wrappers read, other streams in a window of their own.
//
// A source of known length (a regular file) ends at the length measured when it was opened;
// the file must keep that length and its modification time until the job is done, or the job
// fails with "changed while it was being read". A source of unknown length (a pipe, a
// terminal, or a file whose reported size is 0 but which holds data, such as those under
// /proc) ends where its data ends; it cannot be rewound.
class input_stream {
 public:
  input_stream() : w_(own_) {}
  explicit input_stream(stream_window& window) : w_(window) {}
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;
  ~input_stream() { close(); }

  static constexpr std::size_t buffer_size = 64 * 1024;

  // Opens the file for reading without waiting for a writer (a FIFO opens at once; the caller
  // checks the kind of file before the first read); false with errno set when it cannot be
  // opened.
  bool open(const std::string& path);
  // Reads from a descriptor the caller has opened and keeps; its current offset counts as the
  // first byte. path only names it in messages. A read error throws stream_error.
  void attach(int fd, const std::string& path);
  void close() noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  // Replaces the watch that opening the stream took (requests from then on, no flag).
  void set_stop_watch(stop_watch watch) noexcept { stop_ = watch; }
  const std::string& path() const noexcept { return path_; }
  // Whether the length is known (a regular file that reports its size).
  bool has_length() const noexcept { return sized_; }
  // Set before open or attach; it stays until set again.
  void set_tap(byte_tap tap) { tap_ = std::move(tap); }
  // A source of known length that ends after this many bytes, wherever its file ends
  // (negative: at its end); set before open or attach, it stays until set again.
  void set_limit(std::int64_t bytes) noexcept { limit_ = bytes; }

  // The next byte, or -1 at the end. A read error throws stream_error.
  int get() {
    if (w_.in_next < w_.in_end) return static_cast<std::uint8_t>(*w_.in_next++);
    return refill();
  }
  // The fast path of get(): whether a byte is buffered, and taking it.
  bool has_buffered() const noexcept { return w_.in_next < w_.in_end; }
  std::uint8_t take() noexcept { return static_cast<std::uint8_t>(*w_.in_next++); }
  std::int64_t position() const noexcept { return buffer_offset_ + (w_.in_next - buffer_.get()); }
  // The measured length; for a source of unknown length, the bytes seen so far once its end
  // has been found, else 0.
  std::int64_t length() const noexcept { return length_; }
  // Whether the position has reached the end of the input. For a source of unknown length
  // this reads ahead when the buffer is used up.
  bool at_end() {
    if (w_.in_next < w_.in_end_mark) return false;
    return sized_ || !fill_ahead();
  }
  // Back to the first byte; the length is measured again and must not have changed.
  void rewind();
  // Throws stream_error if the file's size or modification time is no longer what it was
  // when it was opened.
  void check_unchanged();

 private:
  void start(int fd, const std::string& path, bool owned);
  int refill();
  bool fill_ahead();
  std::int64_t read_block();
  void measure();
  void place_end_mark() noexcept;
  [[noreturn]] void changed(const char* how);

  int fd_ = -1;
  bool owns_fd_ = true;
  std::string path_;
  std::unique_ptr<octet[]> buffer_;
  // in_end_mark: where in the buffer the position reaches the measured length; one past the
  // buffer's last byte when the length lies beyond what this buffer holds. For a source of
  // unknown length, the end of the buffered bytes.
  stream_window own_;
  stream_window& w_;
  std::int64_t buffer_offset_ = 0;
  std::int64_t length_ = 0;
  bool sized_ = true;
  bool ended_ = false;       // a source of unknown length has reached its end
  off_t base_ = 0;           // the file offset of the first byte
  std::int64_t tapped_ = 0;  // bytes handed to the tap so far
  std::int64_t limit_ = -1;
  byte_tap tap_;
  // What the file looked like when it was opened.
  std::int64_t opened_size_ = 0;
  std::int64_t opened_mtime_ns_ = 0;
  stop_watch stop_;
};

class output_stream {
 public:
  output_stream() : w_(own_) {}
  explicit output_stream(stream_window& window) : w_(window) {}
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;

  static constexpr std::size_t buffer_size = 64 * 1024;

  ~output_stream() { abandon(); }

  // Creates or truncates the file; false with errno set when it cannot be opened.
  bool open(const std::string& path);
  // Writes to a descriptor the caller has opened and keeps, from its current offset; nothing
  // is truncated. path only names it in messages.
  void attach(int fd, const std::string& path);
  void set_tap(byte_tap tap) { tap_ = std::move(tap); }
  // The most bytes the stream may take (negative: no limit); set before open or attach, it
  // stays until set again. It is checked as the buffer goes out, so a job that passes it ends
  // within one buffer of the limit.
  void set_limit(std::int64_t bytes) noexcept { limit_ = bytes; }
  // Replaces the watch that opening the stream took (requests from then on, no flag).
  void set_stop_watch(stop_watch watch) noexcept { stop_ = watch; }
  // Writes what is buffered and closes; a failure throws stream_error.
  void close();
  // Closes without reporting anything (the job has already failed).
  void abandon() noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  const std::string& path() const noexcept { return path_; }

  void put(std::uint8_t byte) {
    if (w_.out_next == w_.out_limit) flush();
    *w_.out_next++ = static_cast<octet>(byte);
  }
  // Bytes put since the stream was opened, flushed or still buffered.
  std::int64_t total() const noexcept { return flushed_ + (w_.out_next - buffer_.get()); }
  // The fast path of put(): whether the buffer has room, and storing into it.
  bool has_room() const noexcept { return w_.out_next != w_.out_limit; }
  void store(std::uint8_t byte) noexcept { *w_.out_next++ = static_cast<octet>(byte); }
  void flush();

 private:
  void start(int fd, const std::string& path, bool owned);
  void write_out();
  void release_fd() noexcept;

  int fd_ = -1;
  bool owns_fd_ = true;
  std::string path_;
  std::unique_ptr<octet[]> buffer_;
  stream_window own_;
  stream_window& w_;
  std::int64_t flushed_ = 0;
  std::int64_t limit_ = -1;
  byte_tap tap_;
  stop_watch stop_;
};
