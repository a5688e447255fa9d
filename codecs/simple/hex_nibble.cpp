// "Hex": every byte as two upper-case hexadecimal digits, high half first, with nothing
// between the pairs. The decoder also takes a to f, and skips blanks, tabs, CR and LF, so hex
// text wrapped or written in lower case by other tools decodes too.
// "Nibble-Byte": every byte b as (b AND F0) OR 04, then (b AND 0F) OR 04. Bit 2 is set in
// both output bytes, so it is lost and the method has no decoder.
#include "codecs/simple/hex_nibble.h"

#include <array>
#include <cstring>
#include <bit>
#include <cstdint>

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
    pairs[b] = std::endian::native == std::endian::little ? static_cast<std::uint16_t>(high | low << 8)
                                                          : static_cast<std::uint16_t>(high << 8 | low);
  }
  return pairs;
}
constexpr std::array<std::uint16_t, 256> hex_pairs = make_hex_pairs();  // set in both halves of a Nibble-Byte pair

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
  while (!end_of_input()) {
    const int value = digit_values[read_byte()];
    if (value >= 0) {
      if (high < 0) {
        high = value;
      } else {
        write_byte(high << 4 | value);
        high = -1;
      }
    } else if (value == not_hex) {
      bad_hex("Input file holds a character that is not a hexadecimal digit");
    }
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
