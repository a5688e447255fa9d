// "UUEncode" and "XXEncode": the body lines of the classic uuencode / xxencode layout, with no
// begin or end line. Each line is one length character (0 to 45 bytes), four characters for
// every three bytes of the line, and LF; the text closes with a line of length zero. The two
// methods differ only in the 64 characters that stand for the 6-bit values.
//
// The encoders keep one 45-byte line buffer for the whole job (zeroed when the job starts), so
// a short last group takes its filler bytes from what the previous line left there. The
// decoders take LF or CR LF lines of at most 80 characters, count characters stripped from the
// end of a line as value 0, and stop at the closing line, at a bare line or at the end of the
// input. UU maps every byte through (x - 32) mod 64; XX rejects a character outside its
// alphabet as malformed input.
#include "codecs/simple/uu_xx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace {

constexpr int line_bytes = 45;      // bytes a full line encodes
constexpr int longest_line = 80;    // characters the decoder takes as one line
constexpr int largest_length = 63;  // what one length character can announce
constexpr int most_data_characters = 4 * ((largest_length + 2) / 3);
constexpr int not_in_alphabet = -1;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t carriage_return = 0x0D;

using alphabet = std::array<char, 64>;

constexpr alphabet uu_alphabet = [] {
  alphabet table{};
  // Zero is the grave accent rather than a space, so no line has blanks that mail might eat.
  table[0] = '`';
  for (int v = 1; v < 64; ++v) table[v] = static_cast<char>(v + 32);
  return table;
}();

constexpr alphabet xx_alphabet = [] {
  constexpr char text[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  alphabet table{};
  for (int v = 0; v < 64; ++v) table[v] = text[v];
  return table;
}();

// Character to 6-bit value, or not_in_alphabet.
using reverse_table = std::array<std::int8_t, 256>;

constexpr reverse_table uu_values = [] {
  reverse_table table{};
  // Every byte decodes: the space and the grave accent both give 0.
  for (int x = 0; x < 256; ++x) table[x] = static_cast<std::int8_t>((x - 32) & 63);
  return table;
}();

constexpr reverse_table xx_values = [] {
  reverse_table table{};
  table.fill(not_in_alphabet);
  for (int v = 0; v < 64; ++v)
    table[static_cast<unsigned char>(xx_alphabet[v])] = static_cast<std::int8_t>(v);
  return table;
}();

// The characters of one full line of 45 bytes, LF included.
constexpr std::size_t full_line_chars = 2 + 4 * (line_bytes / 3);

// A full line straight from the source window into the destination window.
void encode_full_line(const alphabet& chars, const std::uint8_t* in, std::uint8_t* out) {
  *out++ = static_cast<std::uint8_t>(chars[line_bytes]);
  for (int i = 0; i < line_bytes; i += 3) {
    const unsigned a = in[i], b = in[i + 1], c = in[i + 2];
    out[0] = static_cast<std::uint8_t>(chars[a >> 2]);
    out[1] = static_cast<std::uint8_t>(chars[((a & 3) << 4) | (b >> 4)]);
    out[2] = static_cast<std::uint8_t>(chars[((b & 15) << 2) | (c >> 6)]);
    out[3] = static_cast<std::uint8_t>(chars[c & 63]);
    out += 4;
  }
  *out = line_feed;
}

void encode_lines(const alphabet& chars) {
  std::uint8_t buffer[line_bytes] = {};
  // Length character, 60 group characters, LF.
  char line[1 + 4 * (line_bytes / 3) + 1];
  for (;;) {
    // Whole lines while both windows hold them; a full line leaves all 45 of its bytes in the
    // line buffer, as the byte-by-byte path does.
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> room = dest_block();
    const std::size_t lines = std::min(in.size() / line_bytes, room.size() / full_line_chars);
    if (lines > 0) {
      for (std::size_t k = 0; k < lines; ++k)
        encode_full_line(chars, in.data() + k * line_bytes, room.data() + k * full_line_chars);
      std::memcpy(buffer, in.data() + (lines - 1) * line_bytes, line_bytes);
      source_used(lines * line_bytes);
      dest_filled(lines * full_line_chars);
      continue;
    }
    int n = 0;
    while (n < line_bytes && !end_of_input()) buffer[n++] = read_byte();
    int out = 0;
    line[out++] = chars[n];
    for (int i = 0; i < n; i += 3) {
      const unsigned a = buffer[i], b = buffer[i + 1], c = buffer[i + 2];
      line[out++] = chars[a >> 2];
      line[out++] = chars[((a & 3) << 4) | (b >> 4)];
      line[out++] = chars[((b & 15) << 2) | (c >> 6)];
      line[out++] = chars[c & 63];
    }
    line[out++] = static_cast<char>(line_feed);
    for (int k = 0; k < out; ++k) write_byte(static_cast<unsigned char>(line[k]));
    if (n == 0) return;
  }
}

// Decodes one line of length characters (its line end taken off) through put(byte); false
// when the line ends decoding (a bare line or the closing line).
template <class ValueOf, class Put>
bool decode_line(const std::uint8_t* line, int length, ValueOf value_of, Put put) {
  if (length == 0) return false;  // a bare line
  int n = value_of(line[0]);
  if (n == 0) return false;  // the closing line
  std::uint8_t data[most_data_characters];
  const int needed = 4 * ((n + 2) / 3);
  const int present = length - 1 < needed ? length - 1 : needed;
  for (int i = 0; i < present; ++i) data[i] = static_cast<std::uint8_t>(value_of(line[1 + i]));
  // Characters stripped from the end of the line count as value 0.
  for (int i = present; i < needed; ++i) data[i] = 0;
  for (int g = 0; n > 0; g += 4, n -= 3) {
    const unsigned w = data[g], x = data[g + 1], y = data[g + 2], z = data[g + 3];
    put(((w << 2) | (x >> 4)) & 0xFF);
    if (n >= 2) put(((x << 4) | (y >> 2)) & 0xFF);
    if (n >= 3) put(((y << 6) | z) & 0xFF);
  }
  return true;
}

void decode_lines(const reverse_table& values, const char* function) {
  std::uint8_t line[longest_line];
  auto value_of = [&](std::uint8_t character) {
    const int v = values[character];
    if (v == not_in_alphabet)
      lib_error("Character outside the XXEncode alphabet", function, lib_error_code::bad_input);
    return v;
  };
  for (;;) {
    // A line whose LF the source window holds, decoded in place when the destination window
    // has room for the most one line can give.
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> room = dest_block();
    if (room.size() >= static_cast<std::size_t>(largest_length)) {
      const std::size_t scan = std::min<std::size_t>(in.size(), longest_line);
      const void* found = scan > 0 ? std::memchr(in.data(), line_feed, scan) : nullptr;
      if (found) {
        int length = static_cast<int>(static_cast<const std::uint8_t*>(found) - in.data());
        source_used(static_cast<std::size_t>(length) + 1);
        if (length > 0 && in[length - 1] == carriage_return) --length;
        std::uint8_t* out = room.data();
        const bool more = decode_line(in.data(), length, value_of,
                                      [&](unsigned b) { *out++ = static_cast<std::uint8_t>(b); });
        dest_filled(static_cast<std::size_t>(out - room.data()));
        if (!more) return;
        continue;
      }
    }
    if (end_of_input()) return;
    int length = 0;
    bool ended_by_line_feed = false;
    while (!end_of_input()) {
      const std::uint8_t byte = read_byte();
      if (byte == line_feed) {
        ended_by_line_feed = true;
        break;
      }
      line[length++] = byte;
      if (length == longest_line) break;
    }
    // The CR of a CR LF line end is not part of the line, nor is a CR that ends the input.
    if ((ended_by_line_feed || end_of_input()) && length > 0 && line[length - 1] == carriage_return)
      --length;
    if (!decode_line(line, length, value_of, [](unsigned b) { write_byte(static_cast<int>(b)); }))
      return;
  }
}

}  // namespace

void uu_encode() {
  encode_lines(uu_alphabet);
}
void uu_decode() {
  decode_lines(uu_values, "uu_decode()");
}
void xx_encode() {
  encode_lines(xx_alphabet);
}
void xx_decode() {
  decode_lines(xx_values, "xx_decode()");
}
