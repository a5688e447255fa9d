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

// Where a source stream's bytes come from: a descriptor, memory, a caller's callbacks, a
// spool. The stream does the rest (its window, the counts, the end, a limit, a tap, a stop);
// a device is asked for bytes once a buffer, never once a byte.
class source_device {
 public:
  virtual ~source_device() = default;
  // Whether the length is known, and the length as it stands now (asked when the stream
  // starts and again after a rewind).
  virtual bool sized() const noexcept = 0;
  virtual std::int64_t measure() = 0;
  // The next bytes, at most want of them: read into buffer, or lent from memory the device
  // keeps valid until its next call. Empty at the end; a failure throws.
  virtual std::span<const octet> read(octet* buffer, std::size_t want) = 0;
  virtual bool can_rewind() const noexcept { return sized(); }
  // Back to the first byte.
  virtual void rewind() = 0;
  // Throws if the source is no longer what it was when the stream started.
  virtual void check_unchanged() {}
  // A source of known length that gave fewer bytes than its length, or more: each throws.
  [[noreturn]] virtual void ended_early(std::int64_t at, std::int64_t length);
  [[noreturn]] virtual void grew(std::int64_t length);
  // A source that reports no bytes may still hold some (the files under /proc do).
  virtual bool may_hold_more_than_reported() const noexcept { return false; }
  // Whether reads ask for a whole buffer even where the length ends sooner, so that a source
  // that grew is found at once (else they ask for no more than the length).
  virtual bool reads_past_length() const noexcept { return false; }
  // The name in messages.
  const std::string& name() const noexcept { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

// Where an output stream's bytes go.
class sink_device {
 public:
  virtual ~sink_device() = default;
  // The room the next bytes go into: the stream's own buffer of size bytes (the default), or
  // memory the device keeps.
  virtual std::span<octet> room(octet* buffer, std::size_t size) { return {buffer, size}; }
  // Takes the bytes put into the last room (which start at its beginning); a failure throws.
  virtual void take(std::span<const octet> filled) = 0;
  // After the last take; a failure throws.
  virtual void close() {}
  const std::string& name() const noexcept { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

// A descriptor as a source: a regular file has the length it reports (read from the offset
// it had when attached), anything else is read to its end. The file must keep that length
// and its modification time until the job is done, or the job fails with "changed while it
// was being read".
class descriptor_source : public source_device {
 public:
  // Takes the descriptor (closing it at the end) when owned; path names it in messages.
  descriptor_source(int fd, const std::string& path, bool owned);
  ~descriptor_source() override;
  descriptor_source(const descriptor_source&) = delete;
  descriptor_source& operator=(const descriptor_source&) = delete;
  // Opens the file for reading without waiting for a writer (a FIFO opens at once; the caller
  // checks the kind of file before the first read); null with errno set when it cannot be
  // opened.
  static std::unique_ptr<descriptor_source> open(const std::string& path);

  int fd() const noexcept { return fd_; }
  bool sized() const noexcept override { return sized_; }
  std::int64_t measure() override;
  std::span<const octet> read(octet* buffer, std::size_t want) override;
  void rewind() override;
  void check_unchanged() override;
  [[noreturn]] void ended_early(std::int64_t at, std::int64_t length) override;
  [[noreturn]] void grew(std::int64_t length) override;
  bool may_hold_more_than_reported() const noexcept override { return sized_; }
  bool reads_past_length() const noexcept override { return true; }

 private:
  [[noreturn]] void changed(const char* how);
  int fd_;
  bool owned_;
  bool sized_ = false;
  off_t base_ = 0;  // the file offset of the first byte
  std::int64_t opened_size_ = 0;
  std::int64_t opened_mtime_ns_ = 0;
};

// A descriptor as a destination, written from its current offset.
class descriptor_sink : public sink_device {
 public:
  descriptor_sink(int fd, const std::string& path, bool owned);
  ~descriptor_sink() override;
  descriptor_sink(const descriptor_sink&) = delete;
  descriptor_sink& operator=(const descriptor_sink&) = delete;
  // Creates or truncates the file; null with errno set when it cannot be opened.
  static std::unique_ptr<descriptor_sink> open(const std::string& path);

  int fd() const noexcept { return fd_; }
  std::span<octet> room(octet* buffer, std::size_t size) override;
  void take(std::span<const octet> filled) override;
  void close() override;

 private:
  int fd_;
  bool owned_;
  bool first_ = true;
};

// Bytes in memory as a source, lent block bytes at a time (no copy).
class memory_source : public source_device {
 public:
  explicit memory_source(std::span<const std::uint8_t> bytes, std::size_t block = 64 * 1024)
      : bytes_(bytes), block_(block ? block : 1) {}
  bool sized() const noexcept override { return true; }
  std::int64_t measure() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::span<const octet> read(octet* buffer, std::size_t want) override;
  void rewind() override { at_ = 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t block_;
  std::size_t at_ = 0;
};

// A growing block of memory as a destination: the codec writes into it directly, room bytes
// at a time. The block is malloc'd, so that it can be handed to a C caller.
class memory_sink : public sink_device {
 public:
  explicit memory_sink(std::size_t room = 64 * 1024, std::uint64_t cap = 0)
      : room_(room ? room : 1), cap_(cap) {}
  ~memory_sink() override;
  memory_sink(const memory_sink&) = delete;
  memory_sink& operator=(const memory_sink&) = delete;
  std::span<octet> room(octet* buffer, std::size_t size) override;
  void take(std::span<const octet> filled) override;

  std::size_t size() const noexcept { return used_; }
  const std::uint8_t* data() const noexcept { return block_; }
  // Hands the block over (trimmed to its size; at least one byte allocated); the sink is empty
  // afterwards. Null when memory ran out.
  void* release() noexcept;

 private:
  std::uint8_t* block_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t room_;
  std::uint64_t cap_;  // the block grows no further than this (0: no cap)
};

// Each stream keeps its buffer positions in a stream_window: the job streams in the one the
// hook wrappers read, other streams in a window of their own.
//
// A source of known length ends at the length measured when it started; one of unknown length
// (a pipe, a terminal, or a file whose reported size is 0 but which holds data, such as those
// under /proc) ends where its data ends and cannot be rewound.
class input_stream {
 public:
  input_stream() : w_(own_) {}
  explicit input_stream(stream_window& window) : w_(window) {}
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;
  ~input_stream() { close(); }

  static constexpr std::size_t buffer_size = 64 * 1024;

  // Opens the file for reading (see descriptor_source::open); false with errno set when it
  // cannot be opened.
  bool open(const std::string& path);
  // Reads from a descriptor the caller has opened and keeps; its current offset counts as the
  // first byte. path only names it in messages. A read error throws stream_error.
  void attach(int fd, const std::string& path);
  // Reads from a device the caller keeps until the stream is closed.
  void attach(source_device& device);
  void close() noexcept;
  bool is_open() const noexcept { return device_ != nullptr; }
  // The descriptor of a stream opened on a file or a descriptor, else -1.
  int fd() const noexcept;
  // Replaces the watch that starting the stream took (requests from then on, no flag).
  void set_stop_watch(stop_watch watch) noexcept { stop_ = watch; }
  const std::string& path() const noexcept;
  // Whether the length is known.
  bool has_length() const noexcept { return sized_; }
  bool can_rewind() const noexcept { return device_ && device_->can_rewind(); }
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
  std::int64_t position() const noexcept { return block_offset_ + (w_.in_next - block_); }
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
  // Throws stream_error if the source is no longer what it was when the stream started.
  void check_unchanged();

 private:
  void start(source_device& device);
  int refill();
  bool fill_ahead();
  std::int64_t read_block();
  void measure();
  void place_end_mark() noexcept;

  std::unique_ptr<source_device> owned_device_;
  source_device* device_ = nullptr;
  // One byte more than a buffer's worth, so that the end mark may point just past it.
  std::unique_ptr<octet[]> buffer_;
  // block_: the start of the bytes the window holds (the buffer, or a device's own memory),
  // which begin at source byte block_offset_. in_end_mark: where in the window the position
  // reaches the measured length; one past the window's last byte when the length lies beyond
  // it. For a source of unknown length, the end of the window.
  const octet* block_ = nullptr;
  stream_window own_;
  stream_window& w_;
  std::int64_t block_offset_ = 0;
  std::int64_t length_ = 0;
  bool sized_ = true;
  bool ended_ = false;       // a source of unknown length has reached its end
  std::int64_t tapped_ = 0;  // bytes handed to the tap so far
  std::int64_t limit_ = -1;
  byte_tap tap_;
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
  // Writes to a device the caller keeps until the stream is closed.
  void attach(sink_device& device);
  void set_tap(byte_tap tap) { tap_ = std::move(tap); }
  // The most bytes the stream may take (negative: no limit); set before open or attach, it
  // stays until set again. It is checked as the buffer goes out, so a job that passes it ends
  // within one buffer of the limit: the bytes up to the limit are written, none past it.
  void set_limit(std::int64_t bytes) noexcept { limit_ = bytes; }
  // Replaces the watch that starting the stream took (requests from then on, no flag).
  void set_stop_watch(stop_watch watch) noexcept { stop_ = watch; }
  // Writes what is buffered and closes; a failure throws stream_error.
  void close();
  // Closes without reporting anything (the job has already failed); what was written before
  // still goes out.
  void abandon() noexcept;
  bool is_open() const noexcept { return device_ != nullptr; }
  const std::string& path() const noexcept;

  void put(std::uint8_t byte) {
    if (w_.out_next == w_.out_limit) flush();
    *w_.out_next++ = static_cast<octet>(byte);
  }
  // Bytes put since the stream was opened, flushed or still buffered.
  std::int64_t total() const noexcept { return flushed_ + (w_.out_next - room_); }
  // The fast path of put(): whether the buffer has room, and storing into it.
  bool has_room() const noexcept { return w_.out_next != w_.out_limit; }
  void store(std::uint8_t byte) noexcept { *w_.out_next++ = static_cast<octet>(byte); }
  void flush();

 private:
  void start(sink_device& device);
  void write_out();
  void next_room();
  void release() noexcept;

  std::unique_ptr<sink_device> owned_device_;
  sink_device* device_ = nullptr;
  std::unique_ptr<octet[]> buffer_;
  octet* room_ = nullptr;  // where the window the codec fills starts
  stream_window own_;
  stream_window& w_;
  std::int64_t flushed_ = 0;
  std::int64_t limit_ = -1;
  byte_tap tap_;
  stop_watch stop_;
};
