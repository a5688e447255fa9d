// Bits most significant first, packed into bytes. A byte goes to the sink as soon as it is
// full; the sink is write_byte unless a codec gathers its bytes elsewhere first.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"

struct hook_byte_sink {
  void operator()(std::uint8_t byte) const { write_byte(byte); }
};

template <class Sink = hook_byte_sink>
class msb_bit_writer {
 public:
  msb_bit_writer() = default;
  explicit msb_bit_writer(Sink sink) : sink_(sink) {}

  // The low count bits of value, most significant first; count is 0 to 57 and value holds
  // no bits above them.
  void put(std::uint64_t value, int count) {
    bits_ = (bits_ << count) | value;
    count_ += count;
    while (count_ >= 8) {
      count_ -= 8;
      sink_(static_cast<std::uint8_t>(bits_ >> count_));
    }
    bits_ &= (std::uint64_t(1) << count_) - 1;
  }
  void put_bit(unsigned bit) { put(bit & 1u, 1); }

  // Bits put that do not fill a byte yet: 0 to 7.
  int pending() const noexcept { return count_; }
  // Fills the byte in progress up with 0 bits and writes it, if it holds any bit.
  void finish() {
    if (count_ > 0) put(0, 8 - count_);
  }
  void reset() noexcept {
    bits_ = 0;
    count_ = 0;
  }
  Sink& sink() noexcept { return sink_; }

 private:
  std::uint64_t bits_ = 0;  // the pending bits, in the low count_ bits
  int count_ = 0;
  Sink sink_{};
};
