// Bits most significant first, from bytes that a source hands over one at a time. The reader
// takes a byte only when asked to hold more bits (ensure), so each codec keeps its own rule for
// how far it reads ahead; the source decides what happens at the end of the input (report the
// stream as cut short, or hand over what read_byte gives past the end).
//
// A source is any object with `std::uint8_t next()`; fill_available() also asks `bool more()`.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"

// The hooks as a source: more() while end_of_input() answers 0, next() is read_byte().
struct hook_byte_source {
  bool more() const { return !end_of_input(); }
  std::uint8_t next() const { return read_byte(); }
};

template <class Source = hook_byte_source>
class msb_bit_reader {
 public:
  msb_bit_reader() = default;
  explicit msb_bit_reader(Source source) : source_(source) {}

  // Takes bytes until at least count bits (at most 57) are held.
  void ensure(int count) {
    while (held_ < count) push(source_.next());
  }
  // Takes bytes while the source has more and fewer than 57 bits are held.
  void fill_available() {
    while (held_ <= 56 && source_.more()) push(source_.next());
  }
  // The next count bits (0 to 32) without taking them; bits not held read as 0.
  std::uint32_t peek(int count) const noexcept {
    return count == 0 ? 0 : static_cast<std::uint32_t>(window_ >> (64 - count));
  }
  // Drops count held bits (0 to held()).
  void skip(int count) noexcept {
    window_ = count < 64 ? window_ << count : 0;
    held_ -= count;
  }
  // The next count held bits (0 to 32).
  std::uint32_t take(int count) noexcept {
    const std::uint32_t value = peek(count);
    skip(count);
    return value;
  }
  // take() for a count from 1 to 32, where neither shift can reach 64: no test of the count.
  std::uint32_t take_some(int count) noexcept {
    const auto value = static_cast<std::uint32_t>(window_ >> (64 - count));
    window_ <<= count;
    held_ -= count;
    return value;
  }
  // Ensures and takes: the next count bits.
  std::uint32_t bits(int count) {
    ensure(count);
    return take(count);
  }
  unsigned bit() {
    if (held_ == 0) {
      // Nothing held, so the window is all zeros: the byte simply becomes its top.
      window_ = std::uint64_t{source_.next()} << 56;
      held_ = 8;
    }
    const auto b = static_cast<unsigned>(window_ >> 63);
    window_ <<= 1;
    --held_;
    return b;
  }

  // The held bits followed by next, eight bytes the source hands over next as a number with
  // the first byte highest: 64 bits ahead of the reader, nothing read.
  std::uint64_t peek_with(std::uint64_t next) const noexcept {
    return held_ < 64 ? window_ | (next >> held_) : window_;
  }

  int held() const noexcept { return held_; }
  Source& source() noexcept { return source_; }

 private:
  void push(std::uint8_t byte) noexcept {
    window_ |= std::uint64_t{byte} << (56 - held_);
    held_ += 8;
  }

  std::uint64_t window_ = 0;  // the held bits at the top, zeros below them
  int held_ = 0;
  Source source_{};
};
