// The Huffman encoder's trace lines: an entry line "name(): count" and an exit line
// "End name()" for each traced step. A job writes them to the sink it took when it started
// (the calling thread's own, else the process's: set_huffman_trace_output and
// huffman_thread_trace in huffman.h), a block at a time, and a line costs a digit or two and a
// copy, not a conversion: the encoder prints two for every source byte. The counts run on
// from job to job: a job starts from the counts its setting has reached and adds its own calls
// to them when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace huffman_trace {

// The traced routines and phases, each with a counter of its own.
enum class point : int {
  huffman_encode,
  build_tree_encoding,
  weight_tree_comp,
  create_codes_table,
  encode_codes_table,
  suppress_tree,
  write_header,
  write_bin_val,
  fill_encoding,
};
constexpr int point_count = static_cast<int>(point::fill_encoding) + 1;

// How far each point's counter has run, as unsigned numbers that wrap (the lines show them as
// signed 32-bit numbers).
using counts = std::array<std::uint32_t, point_count>;

// Where trace lines go and how far their counts have run: the process's setting, or one of a
// thread's (huffman_thread_trace).
struct setting {
  std::FILE* sink = stdout;
  counts counted{};
  setting* outer = nullptr;  // the thread's setting that this one hides
};

// The trace lines gathered in a block and written to the sink a block at a time. Lines are
// copied a fixed 64 bytes at a time (only their own length counts), which is cheaper than a
// copy of the exact length.
constexpr std::size_t line_room = 64;

class trace_writer {
 public:
  explicit trace_writer(std::FILE* sink) noexcept : sink_(sink) {}
  trace_writer(const trace_writer&) = delete;
  trace_writer& operator=(const trace_writer&) = delete;

  // Appends text[0, length); text must have line_room readable bytes.
  void append(const char* text, std::size_t length) {
    if (!sink_) return;
    if (capacity - used_ < line_room) flush();
    std::memcpy(buffer_ + used_, text, line_room);
    used_ += length;
  }
  void flush() {
    if (sink_ && used_) {
      std::fwrite(buffer_, 1, used_, sink_);
      std::fflush(sink_);
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t capacity = std::size_t(1) << 16;
  char buffer_[capacity + line_room];
  std::size_t used_ = 0;
  std::FILE* const sink_;
};

// One traced routine: its entry line "name(): count\n" followed by its exit line
// "End name()\n", kept as one text whose count is advanced in place, so that a call costs a
// digit or two and a copy instead of a conversion. The count is a signed 32-bit number that
// wraps as such.
class trace_point {
 public:
  trace_point() = default;
  trace_point(const trace_point&) = delete;
  trace_point& operator=(const trace_point&) = delete;

  // Names the routine (no exit line for an empty exit name) and sets its count.
  void start(std::string_view entry_name, std::string_view exit_name, std::uint32_t count) {
    prefix_ = entry_name.size() + 4;
    std::memcpy(text_, entry_name.data(), entry_name.size());
    std::memcpy(text_ + entry_name.size(), "(): ", 4);
    if (!exit_name.empty()) {
      exit_length_ = exit_name.size() + 7;
      std::memcpy(exit_, "End ", 4);
      std::memcpy(exit_ + 4, exit_name.data(), exit_name.size());
      std::memcpy(exit_ + 4 + exit_name.size(), "()\n", 3);
    }
    value_ = count;
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<std::int32_t>(count));
    set_digits(digits, static_cast<std::size_t>(length));
  }

  // The entry line, then one more on the count.
  void entry(trace_writer& out) {
    out.append(text_, prefix_ + digits_ + 1);
    advance();
  }
  void exit(trace_writer& out) const { out.append(exit_, exit_length_); }
  // Both lines, for a call that prints nothing in between.
  void entry_and_exit(trace_writer& out) {
    out.append(text_, prefix_ + digits_ + 1 + exit_length_);
    advance();
  }

  std::uint32_t count() const noexcept { return value_; }

 private:
  void set_digits(const char* digits, std::size_t length) {
    std::memcpy(text_ + prefix_, digits, length);
    digits_ = length;
    text_[prefix_ + digits_] = '\n';
    std::memcpy(text_ + prefix_ + digits_ + 1, exit_, exit_length_);
  }
  void advance() {
    const auto before = static_cast<std::int32_t>(value_);
    ++value_;
    const auto after = static_cast<std::int32_t>(value_);
    if (before < 0 || after <= 0) {
      char digits[16];
      const int length = std::snprintf(digits, sizeof digits, "%d", after);
      set_digits(digits, static_cast<std::size_t>(length));
      return;
    }
    char* digits = text_ + prefix_;
    std::size_t i = digits_;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
    } else {
      std::memmove(digits + 1, digits, digits_ + 1 + exit_length_);
      digits[0] = '1';
      ++digits_;
    }
  }

  std::uint32_t value_ = 0;
  std::size_t prefix_ = 0;
  std::size_t digits_ = 0;
  std::size_t exit_length_ = 0;
  char text_[2 * line_room] = {};
  char exit_[line_room] = {};
};

// The trace of one Huffman job, from its start to its end: the sink and the counts of the
// calling thread's setting, or else of the process's, taken when it starts; the counts it
// reached handed back when it ends. Lines gathered but not yet written go out at flush and
// when it ends.
class job_trace {
 public:
  job_trace();
  ~job_trace();
  job_trace(const job_trace&) = delete;
  job_trace& operator=(const job_trace&) = delete;

  void entry(point p) { points_[static_cast<int>(p)].entry(writer_); }
  void exit(point p) { points_[static_cast<int>(p)].exit(writer_); }
  void entry_and_exit(point p) { points_[static_cast<int>(p)].entry_and_exit(writer_); }
  void flush() { writer_.flush(); }

 private:
  job_trace(setting* own, const setting& taken);

  setting* const own_;  // the thread's setting it came from, or null for the process's
  const counts started_;
  trace_writer writer_;
  trace_point points_[point_count];
};

// The trace of a Huffman job starting on the calling thread: the trace of the Huffman job that
// runs on it already, if there is one (a job started from within that one's callback shares
// it, its lines falling among that job's as they are printed), or else a trace of its own for
// as long as this lives.
class job_trace_use {
 public:
  job_trace_use();
  ~job_trace_use();
  job_trace_use(const job_trace_use&) = delete;
  job_trace_use& operator=(const job_trace_use&) = delete;

  job_trace& operator*() const noexcept { return *trace_; }
  job_trace* operator->() const noexcept { return trace_; }

 private:
  std::unique_ptr<job_trace> owned_;
  job_trace* trace_;
};

}  // namespace huffman_trace
