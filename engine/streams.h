// The job's two streams: buffered readers and writers over file descriptors, so a job makes
// one system call per buffer, not per byte. The source length is measured when the stream is
// opened and again when it is rewound; the end of input is then a comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/hooks.h"

// A read or write error of a job stream; the job ends with it.
struct stream_error : std::runtime_error {
  stream_error(int string_id, std::string path, int error_number);
  int string_id;
  std::string path;
  int error_number;
};

// Asks the job streams to fail their next refill or flush with job_stopped (async-signal-safe),
// and forgets such a request.
void request_stream_stop() noexcept;
void clear_stream_stop() noexcept;
struct job_stopped {};

// Each stream keeps its buffer positions in a stream_window: the job streams in the one the
// hook wrappers read, other streams in a window of their own.
class input_stream {
 public:
  input_stream() : w_(own_) {}
  explicit input_stream(stream_window& window) : w_(window) {}
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  static constexpr std::size_t buffer_size = 64 * 1024;

  // Opens the file for reading; false with errno set when it cannot be opened.
  bool open(const std::string& path);
  void close() noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }

  // The next byte, or -1 at the end. A read error throws stream_error.
  int get() {
    if (w_.in_next < w_.in_end) return static_cast<std::uint8_t>(*w_.in_next++);
    return refill();
  }
  // The fast path of get(): whether a byte is buffered, and taking it.
  bool has_buffered() const noexcept { return w_.in_next < w_.in_end; }
  std::uint8_t take() noexcept { return static_cast<std::uint8_t>(*w_.in_next++); }
  std::int64_t position() const noexcept { return buffer_offset_ + (w_.in_next - buffer_.get()); }
  std::int64_t length() const noexcept { return length_; }
  // Whether the position has reached the measured length.
  bool at_end() const noexcept { return w_.in_next >= w_.in_end_mark; }
  // Back to the first byte; the length is measured again.
  void rewind();

 private:
  int refill();
  void measure();
  void place_end_mark() noexcept;

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<octet[]> buffer_;
  // in_end_mark: where in the buffer the position reaches the measured length; one past the
  // buffer's last byte when the length lies beyond what this buffer holds.
  stream_window own_;
  stream_window& w_;
  std::int64_t buffer_offset_ = 0;
  std::int64_t length_ = 0;
};

class output_stream {
 public:
  output_stream() : w_(own_) {}
  explicit output_stream(stream_window& window) : w_(window) {}
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;

  static constexpr std::size_t buffer_size = 64 * 1024;

  // Creates or truncates the file; false with errno set when it cannot be opened.
  bool open(const std::string& path);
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
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<octet[]> buffer_;
  stream_window own_;
  stream_window& w_;
  std::int64_t flushed_ = 0;
};
