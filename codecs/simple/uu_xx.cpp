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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for SSSE3 alone, the decoders take a path with byte
// shuffles when the processor has them.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define UU_XX_SHUFFLE_PATH 1
#include <tmmintrin.h>
#endif

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/processor.h"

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

// A full line as the encoders write it: the length character for 45 bytes, 60 data
// characters, then LF or CR LF. The line decodes as decode_line would decode it; where the
// characters before the line end are 60 and a CR is the 60th, they do not make a full line
// (the CR would be taken off as part of the line end).
constexpr std::size_t full_line_data = 4 * (line_bytes / 3);

// The characters a full line takes at the start of in, line end included, or 0 when in does
// not start with one. An LF among the data characters is left to decode_full_line to find.
std::size_t full_line_length(std::span<const std::uint8_t> in, const reverse_table& values) {
  constexpr std::size_t end = 1 + full_line_data;
  if (in.size() <= end || values[in[0]] != line_bytes) return 0;
  if (in[end] == line_feed) return in[end - 1] == carriage_return ? 0 : end + 1;
  if (in[end] == carriage_return && in.size() > end + 1 && in[end + 1] == line_feed) return end + 2;
  return 0;
}

#if defined(__SSE2__)
inline __m128i byte_lanes(std::uint8_t value) {
  return _mm_set1_epi8(static_cast<char>(value));
}
// Lanes of ones where low <= c <= high; SSE2 compares bytes as signed numbers only, so x <= limit
// (unsigned) is taken as min(x, limit) == x.
inline __m128i in_range(__m128i c, std::uint8_t low, std::uint8_t high) {
  const __m128i above_low = _mm_sub_epi8(c, byte_lanes(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(above_low, byte_lanes(high - low)), above_low);
}

// The 6-bit values of sixteen characters: (x - 32) mod 64, as uu_values has them.
inline __m128i uu_lanes(__m128i c, __m128i&) {
  return _mm_and_si128(_mm_sub_epi8(c, byte_lanes(32)), byte_lanes(63));
}

// The same through the XX alphabet, whose characters lie in five runs; ok loses the lanes of
// characters outside it.
static_assert(xx_alphabet[0] == '+' && xx_alphabet[1] == '-' && xx_alphabet[2] == '0' &&
              xx_alphabet[11] == '9' && xx_alphabet[12] == 'A' && xx_alphabet[37] == 'Z' &&
              xx_alphabet[38] == 'a' && xx_alphabet[63] == 'z');
inline __m128i xx_lanes(__m128i c, __m128i& ok) {
  const __m128i plus = _mm_cmpeq_epi8(c, byte_lanes('+'));
  const __m128i minus = _mm_cmpeq_epi8(c, byte_lanes('-'));
  const __m128i digit = in_range(c, '0', '9');
  const __m128i upper = in_range(c, 'A', 'Z');
  const __m128i lower = in_range(c, 'a', 'z');
  ok = _mm_and_si128(
      ok, _mm_or_si128(_mm_or_si128(plus, minus), _mm_or_si128(digit, _mm_or_si128(upper, lower))));
  // Each run's first character less its index in the alphabet.
  const __m128i offset =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(plus, byte_lanes('+' - 0)),
                                _mm_and_si128(minus, byte_lanes('-' - 1))),
                   _mm_or_si128(_mm_and_si128(digit, byte_lanes('0' - 2)),
                                _mm_or_si128(_mm_and_si128(upper, byte_lanes('A' - 12)),
                                             _mm_and_si128(lower, byte_lanes('a' - 38)))));
  return _mm_sub_epi8(c, offset);
}

// Four groups of four 6-bit values, one value a byte, as four 24-bit numbers in 32-bit
// lanes, the group's first value in the top bits.
inline __m128i group_lanes(__m128i values) {
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0xFF)), 6),
                                     _mm_srli_epi16(values, 8));
  return _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, _mm_set1_epi32(0xFFFF)), 12),
                      _mm_srli_epi32(pairs, 16));
}

// Decodes the 60 data characters of a full line into its 45 bytes, writing one byte more
// beyond them; false, with nothing written, when one is an LF or outside the alphabet. The
// four loads start at groups 0, 4, 8 and 11, so the last overlaps the third by a group. Each
// load's groups wait in memory until all are known to be sound, which leaves the registers
// to the one load in hand.
template <__m128i (*lanes)(__m128i, __m128i&)>
bool decode_full_line(const std::uint8_t* data, std::uint8_t* out) {
  constexpr int starts[] = {0, 4, 8, 11};
  std::uint32_t groups[16];
  __m128i ok = _mm_set1_epi8(-1);
  for (int k = 0; k < 4; ++k) {
    const __m128i characters =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * starts[k]));
    // An LF among them ends the line early: then this is no full line.
    ok = _mm_andnot_si128(_mm_cmpeq_epi8(characters, byte_lanes(line_feed)), ok);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(groups + 4 * k),
                     group_lanes(lanes(characters, ok)));
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  // Three bytes a group, most significant first, each group stored as four bytes: the fourth
  // is overwritten by the next group or lies beyond the line's bytes.
  for (int k = 0; k < 4; ++k) {
    for (int g = 0; g < 4; ++g) {
      const std::uint32_t bytes = __builtin_bswap32(groups[4 * k + g] << 8);
      std::memcpy(out + 3 * (starts[k] + g), &bytes, 4);
    }
  }
  return true;
}
#endif

// The decoder's full-line path for one alphabet, where the build has one.
using full_line_decoder = bool (*)(const std::uint8_t* data, std::uint8_t* out);

void decode_lines(const reverse_table& values, full_line_decoder full_line, const char* function) {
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
      // A full line, the common case, at once.
      if (const std::size_t length = full_line ? full_line_length(in, values) : 0;
          length > 0 && full_line(in.data() + 1, room.data())) {
        source_used(length);
        dest_filled(line_bytes);
        continue;
      }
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

#if defined(UU_XX_SHUFFLE_PATH)
#define SHUFFLE_PATH __attribute__((target("ssse3")))

// The XX values of sixteen characters by table lookups on their two halves: the high half
// names a class of characters ('+' and '-'; digits; A to O; P to Z; a to o; p to z), the low
// half the classes in which it stands for a character of the alphabet, and each class has one
// offset, but '-', one past the offset of '+'. ok loses the lanes of characters outside it.
SHUFFLE_PATH inline __m128i xx_lanes_by_shuffle(__m128i c, __m128i& ok) {
  const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), byte_lanes(0x0F));
  const __m128i low = _mm_and_si128(c, byte_lanes(0x0F));
  const __m128i class_of_high = _mm_setr_epi8(0, 0, 1, 2, 4, 8, 16, 32, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i classes_of_low =
      _mm_setr_epi8(42, 62, 62, 62, 62, 62, 62, 62, 62, 62, 60, 21, 20, 21, 20, 20);
  const __m128i in_alphabet =
      _mm_and_si128(_mm_shuffle_epi8(class_of_high, high), _mm_shuffle_epi8(classes_of_low, low));
  ok = _mm_andnot_si128(_mm_cmpeq_epi8(in_alphabet, _mm_setzero_si128()), ok);
  const __m128i offset_of_high = _mm_setr_epi8(0, 0, '+', '0' - 2, 'A' - 12, 'A' - 12, 'a' - 38,
                                               'a' - 38, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i values = _mm_sub_epi8(c, _mm_shuffle_epi8(offset_of_high, high));
  // The lanes of '-' are all ones: adding them takes one off.
  return _mm_add_epi8(values, _mm_cmpeq_epi8(c, byte_lanes('-')));
}

SHUFFLE_PATH inline __m128i uu_lanes_by_shuffle(__m128i c, __m128i&) {
  return _mm_and_si128(_mm_sub_epi8(c, byte_lanes(32)), byte_lanes(63));
}

// Four groups of four 6-bit values, one a byte, first value first, as the groups' twelve
// bytes, most significant first, followed by four zeros.
SHUFFLE_PATH inline __m128i group_bytes(__m128i values) {
  // a * 64 + b and c * 64 + d in 16-bit lanes, then (a b) * 4096 + (c d) in 32-bit ones.
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(groups,
                          _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// decode_full_line with the shuffles: the same lines taken and the same bytes written, and four
// bytes more beyond the line's 45, where the caller's room always reaches.
template <__m128i (*lanes)(__m128i, __m128i&)>
SHUFFLE_PATH bool decode_full_line_by_shuffle(const std::uint8_t* data, std::uint8_t* out) {
  constexpr int starts[] = {0, 4, 8, 11};
  __m128i bytes[4];
  __m128i ok = _mm_set1_epi8(-1);
  for (int k = 0; k < 4; ++k) {
    const __m128i characters =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * starts[k]));
    ok = _mm_andnot_si128(_mm_cmpeq_epi8(characters, byte_lanes(line_feed)), ok);
    bytes[k] = group_bytes(lanes(characters, ok));
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  // In order: each store's four zeros are overwritten by the next one.
  for (int k = 0; k < 4; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * starts[k]), bytes[k]);
  return true;
}

#endif

// The full-line path a job takes, chosen as it begins: byte shuffles, else SSE2 alone, else
// none (every line through decode_line, as on processors without these vectors).
full_line_decoder uu_full_line() noexcept {
#if defined(UU_XX_SHUFFLE_PATH)
  if (processor_has(feature_ssse3)) return decode_full_line_by_shuffle<uu_lanes_by_shuffle>;
#endif
#if defined(__SSE2__)
  if (processor_has(feature_sse2)) return decode_full_line<uu_lanes>;
#endif
  return nullptr;
}
full_line_decoder xx_full_line() noexcept {
#if defined(UU_XX_SHUFFLE_PATH)
  if (processor_has(feature_ssse3)) return decode_full_line_by_shuffle<xx_lanes_by_shuffle>;
#endif
#if defined(__SSE2__)
  if (processor_has(feature_sse2)) return decode_full_line<xx_lanes>;
#endif
  return nullptr;
}

}  // namespace

void uu_encode() {
  encode_lines(uu_alphabet);
}
void uu_decode() {
  decode_lines(uu_values, uu_full_line(), "uu_decode()");
}
void xx_encode() {
  encode_lines(xx_alphabet);
}
void xx_decode() {
  decode_lines(xx_values, xx_full_line(), "xx_decode()");
}
