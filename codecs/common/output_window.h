// The decoder side of the sliding window shared by LZSS, LZARI and LZHUF: the ring starts as
// spaces before the start position and zeros from there, and every byte written also enters the
// ring, so a match copies from what was written before it. A window may be bounded by the
// length a stream's header announces: nothing is written past it.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/common/match_tree.h"

namespace dictionary {

template <int StartPosition>
class output_window {
 public:
  // A window with no bound: the stream ends where the input does.
  explicit output_window(std::uint8_t (&ring)[ring_size])
      : output_window(ring, std::numeric_limits<std::uint64_t>::max(), "") {}
  // A window bounded by a header's length; decoder_name names the routine in error reports.
  output_window(std::uint8_t (&ring)[ring_size], std::uint64_t length, const char* decoder_name)
      : ring_(ring), length_(length), decoder_name_(decoder_name) {
    std::memset(ring_, space_byte, StartPosition);
    std::memset(ring_ + StartPosition, 0, ring_size - StartPosition);
  }

  bool done() const noexcept { return count_ >= length_; }

  void literal(int c) {
    r_ = put(static_cast<std::uint8_t>(c), r_);
    ++count_;
  }

  // A match of match_length bytes that starts distance_minus_one + 1 bytes back. One that would
  // carry the output past the header's length is malformed: the bytes up to the length are
  // written first.
  void match(int distance_minus_one, int match_length) {
    copy((r_ - distance_minus_one - 1) & ring_mask, match_length);
  }

  // A match of match_length bytes that starts at a ring position, under the same rule.
  void copy(int from, int match_length) {
    const bool overruns = length_ - count_ < static_cast<std::uint64_t>(match_length);
    const int n = overruns ? static_cast<int>(length_ - count_) : match_length;
    // Byte by byte wherever a copy may overlap the bytes it is producing; the ring position is
    // kept in a local, since a store into the ring may alias any member.
    int r = r_;
    const std::span<std::uint8_t> room = dest_block();
    if (room.size() >= static_cast<std::size_t>(n) && n >= 4 && from + n <= ring_size &&
        r + n <= ring_size && (from + n <= r || r + n <= from || from == r)) {
      // Neither the source nor the destination wraps, and no byte of the copy is one it
      // writes (or it writes each byte back where it was): byte by byte, every byte read is
      // one from before the copy, so the bytes can go over in words.
      copy_words(room.data(), ring_ + from, n);
      copy_words(ring_ + r, ring_ + from, n);
      r = (r + n) & ring_mask;
      dest_filled(static_cast<std::size_t>(n));
    } else if (room.size() >= static_cast<std::size_t>(n)) {
      // The whole copy fits the destination window: straight in, without a call per byte.
      std::uint8_t* out = room.data();
      for (int k = 0; k < n; ++k) {
        const std::uint8_t c = ring_[(from + k) & ring_mask];
        out[k] = c;
        ring_[r] = c;
        r = (r + 1) & ring_mask;
      }
      dest_filled(static_cast<std::size_t>(n));
    } else {
      for (int k = 0; k < n; ++k) r = put(ring_[(from + k) & ring_mask], r);
    }
    r_ = r;
    count_ += static_cast<std::uint64_t>(n);
    if (overruns)
      lib_error("Bad input file: a match runs past the length in its header", decoder_name_,
                lib_error_code::bad_input);
  }

 private:
  // n bytes (at least 4) from from to to, where the two spans are the same or do not overlap:
  // words of eight or four bytes, the last one ending at the last byte (it may cover bytes
  // that an earlier word wrote already, with the same values).
  static void copy_words(std::uint8_t* to, const std::uint8_t* from, int n) noexcept {
    if (n >= 8) {
      for (int k = 0; k < n - 8; k += 8) copy_word<8>(to + k, from + k);
      copy_word<8>(to + n - 8, from + n - 8);
    } else {
      copy_word<4>(to, from);
      copy_word<4>(to + n - 4, from + n - 4);
    }
  }
  template <std::size_t Size>
  static void copy_word(std::uint8_t* to, const std::uint8_t* from) noexcept {
    std::uint8_t word[Size];
    std::memcpy(word, from, Size);
    std::memcpy(to, word, Size);
  }

  int put(std::uint8_t c, int r) {
    write_byte(c);
    ring_[r] = c;
    return (r + 1) & ring_mask;
  }

  std::uint8_t* ring_;
  std::uint64_t length_;
  const char* decoder_name_;
  int r_ = StartPosition;
  std::uint64_t count_ = 0;
};

}  // namespace dictionary
