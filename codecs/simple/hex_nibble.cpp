// "Hex": every byte as two upper-case hexadecimal digits, high half first, with nothing
// between the pairs. The decoder also takes a to f, and skips blanks, tabs, CR and LF, so hex
// text wrapped or written in lower case by other tools decodes too.
// "Nibble-Byte": every byte b as (b AND F0) OR 04, then (b AND 0F) OR 04. Bit 2 is set in
// both output bytes, so it is lost and the method has no decoder.
#include "codecs/simple/hex_nibble.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace {

constexpr char digits[] = "0123456789ABCDEF";
constexpr std::uint8_t nibble_filler = 0x04;

// Both digits of every byte, laid out in memory as they are written: the high digit first.
constexpr std::array<std::uint16_t, 256> make_hex_pairs() {
  std::array<std::uint16_t, 256> pairs{};
  for (int b = 0; b < 256; ++b) {
    const auto high = static_cast<std::uint8_t>(digits[b >> 4]);
    const auto low = static_cast<std::uint8_t>(digits[b & 0x0F]);
    pairs[b] = std::endian::native == std::endian::little
                   ? static_cast<std::uint16_t>(high | low << 8)
                   : static_cast<std::uint16_t>(high << 8 | low);
  }
  return pairs;
}
constexpr std::array<std::uint16_t, 256> hex_pairs =
    make_hex_pairs();  // set in both halves of a Nibble-Byte pair

// What a character means to the hex decoder: a digit's value, or one of these.
constexpr std::int8_t skipped = -1;
constexpr std::int8_t not_hex = -2;

constexpr std::array<std::int8_t, 256> make_digit_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = not_hex;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (const char c : {' ', '\t', '\r', '\n'}) values[static_cast<unsigned char>(c)] = skipped;
  return values;
}

constexpr std::array<std::int8_t, 256> digit_values = make_digit_values();

[[noreturn]] void bad_hex(const char* message) {
  lib_error(message, "hex_decode()", lib_error_code::bad_input);
}

}  // namespace

void hex_encode() {
  code_in_blocks<2>(
      [](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint16_t pair = hex_pairs[in[i]];
          std::memcpy(out + 2 * i, &pair, 2);
        }
      },
      [](std::uint8_t b) {
        write_byte(digits[b >> 4]);
        write_byte(digits[b & 0x0F]);
      });
}

void hex_decode() {
  int high = -1;  // the first digit of a pair that is still waiting for its partner
  // One character; put(byte) writes a completed pair. False for a character that is not hex.
  auto take = [&high](std::uint8_t character, auto put) {
    const int value = digit_values[character];
    if (value >= 0) {
      if (high < 0) {
        high = value;
      } else {
        put(static_cast<std::uint8_t>(high << 4 | value));
        high = -1;
      }
    }
    return value != not_hex;
  };
  for (;;) {
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> room = dest_block();
    // n characters give at most (n + 1) / 2 bytes, the pending digit included.
    const std::size_t n = room.empty() ? 0 : std::min(in.size(), 2 * room.size() - 1);
    if (n > 0) {
      std::uint8_t* out = room.data();
      for (std::size_t i = 0; i < n; ++i) {
        // Two digits in a row, the common case, as one byte without the pending digit.
        if (high < 0 && i + 1 < n) {
          const int a = digit_values[in[i]], b = digit_values[in[i + 1]];
          if ((a | b) >= 0) {
            *out++ = static_cast<std::uint8_t>(a << 4 | b);
            ++i;
            continue;
          }
        }
        if (!take(in[i], [&out](std::uint8_t b) { *out++ = b; })) {
          // What came before the bad character is written, as byte by byte.
          source_used(i + 1);
          dest_filled(static_cast<std::size_t>(out - room.data()));
          bad_hex("Input file holds a character that is not a hexadecimal digit");
        }
      }
      source_used(n);
      dest_filled(static_cast<std::size_t>(out - room.data()));
      continue;
    }
    if (end_of_input()) break;
    if (!take(read_byte(), [](std::uint8_t b) { write_byte(b); }))
      bad_hex("Input file holds a character that is not a hexadecimal digit");
  }
  if (high >= 0) bad_hex("Input file ends with a hexadecimal digit that has no partner");
}

void nibble_encode() {
  code_in_blocks<2>(
      [](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        for (std::size_t i = 0; i < n; ++i) {
          out[2 * i] = static_cast<std::uint8_t>((in[i] & 0xF0) | nibble_filler);
          out[2 * i + 1] = static_cast<std::uint8_t>((in[i] & 0x0F) | nibble_filler);
        }
      },
      [](std::uint8_t b) {
        write_byte((b & 0xF0) | nibble_filler);
        write_byte((b & 0x0F) | nibble_filler);
      });
}
