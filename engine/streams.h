// The job's two streams: buffered readers and writers over file descriptors, so a job makes
// one system call per buffer, not per byte. The source length is measured when the stream is
// opened and again when it is rewound; the end of input is then a comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// A read or write error of a job stream; the job ends with it.
struct stream_error : std::runtime_error {
  stream_error(int string_id, std::string path, int error_number);
  int string_id;
  std::string path;
  int error_number;
};

class input_stream {
 public:
  static constexpr std::size_t buffer_size = 64 * 1024;

  // Opens the file for reading; false with errno set when it cannot be opened.
  bool open(const std::string& path);
  void close() noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }

  // The next byte, or -1 at the end. A read error throws stream_error.
  int get() {
    if (next_ < end_) return *next_++;
    return refill();
  }
  // The fast path of get(): whether a byte is buffered, and taking it.
  bool has_buffered() const noexcept { return next_ < end_; }
  std::uint8_t take() noexcept { return *next_++; }
  std::int64_t position() const noexcept { return buffer_offset_ + (next_ - buffer_.get()); }
  std::int64_t length() const noexcept { return length_; }
  // Whether the position has reached the measured length.
  bool at_end() const noexcept { return next_ >= end_mark_; }
  // Back to the first byte; the length is measured again.
  void rewind();

 private:
  int refill();
  void measure();
  void place_end_mark() noexcept;

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // Where in the buffer the position reaches the measured length; one past the buffer's last
  // byte when the length lies beyond what this buffer can hold.
  const std::uint8_t* end_mark_ = nullptr;
  std::int64_t buffer_offset_ = 0;
  std::int64_t length_ = 0;
};

class output_stream {
 public:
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
    if (next_ == limit_) flush();
    *next_++ = byte;
  }
  // The fast path of put(): whether the buffer has room, and storing into it.
  bool has_room() const noexcept { return next_ != limit_; }
  void store(std::uint8_t byte) noexcept { *next_++ = byte; }
  void flush();

 private:
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* next_ = nullptr;
  std::uint8_t* limit_ = nullptr;
};
