// The Huffman encoder's trace lines: an entry line "name(): count" and an exit line
// "End name()" for each traced step, the counts running on for the life of the process. They
// go to a sink (the standard output unless set otherwise) a block at a time, and a line costs
// a digit or two and a copy, not a conversion: the encoder prints two for every source byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace huffman_trace {

// The trace lines gathered in a block and written to the sink a block at a time. Lines are
// copied a fixed 64 bytes at a time (only their own length counts), which is cheaper than a
// copy of the exact length.
constexpr std::size_t line_room = 64;

class trace_writer {
 public:
  void set_sink(std::FILE* sink) {
    flush();
    sink_ = sink;
  }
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
  std::FILE* sink_ = stdout;
};

// Where every trace point writes its lines.
extern trace_writer trace;

// One traced routine: its entry line "name(): count\n" followed by its exit line
// "End name()\n", kept as one text whose count is advanced in place, so that a call costs a
// digit or two and a copy instead of a conversion. The count is a signed 32-bit number that
// wraps as such.
class trace_point {
 public:
  trace_point(std::string_view entry_name, std::string_view exit_name) {
    prefix_ = entry_name.size() + 4;
    std::memcpy(text_, entry_name.data(), entry_name.size());
    std::memcpy(text_ + entry_name.size(), "(): ", 4);
    if (!exit_name.empty()) {
      exit_length_ = exit_name.size() + 7;
      std::memcpy(exit_, "End ", 4);
      std::memcpy(exit_ + 4, exit_name.data(), exit_name.size());
      std::memcpy(exit_ + 4 + exit_name.size(), "()\n", 3);
    }
    set_digits("0", 1);
  }

  // The entry line, then one more on the count.
  void entry() {
    trace.append(text_, prefix_ + digits_ + 1);
    advance();
  }
  void exit() const { trace.append(exit_, exit_length_); }
  // Both lines, for a call that prints nothing in between.
  void entry_and_exit() {
    trace.append(text_, prefix_ + digits_ + 1 + exit_length_);
    advance();
  }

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

}  // namespace huffman_trace
