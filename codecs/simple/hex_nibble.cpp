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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/processor.h"

namespace {

constexpr char digits[] = "0123456789ABCDEF";
constexpr std::uint8_t nibble_filler = 0x04;

// The digit of a value from 0 to 15, the same as digits[v]: A lies seven codes past the
// character after 9.
constexpr std::uint8_t hex_digit(unsigned v) {
  return static_cast<std::uint8_t>('0' + v + (v > 9 ? 'A' - '9' - 1 : 0));
}
static_assert(hex_digit(0) == '0' && hex_digit(9) == '9' && hex_digit(10) == 'A' &&
              hex_digit(15) == 'F');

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

// Characters the decoder's fast path takes at once: a whole number of pairs.
constexpr std::size_t digit_chunk = 32;
// Fewer digits than this before a character that is not one: the text is not long runs of
// digits here, and the decoder goes one by one through the chunk.
constexpr std::size_t sparse_run = 8;
// The most characters it then takes one by one before it tries a chunk again.
constexpr std::size_t longest_slow_span = 8 * digit_chunk;

#if defined(__SSE2__)
// The values of sixteen characters, and in ok a lane of ones for each that is a digit (upper or
// lower case); the same values as digit_values for every digit. SSE2 compares bytes as signed
// numbers only, so x <= limit (unsigned) is taken as min(x, limit) == x.
inline __m128i digit_lanes(__m128i characters, __m128i& ok) {
  const __m128i decimal = _mm_sub_epi8(characters, _mm_set1_epi8('0'));
  // A to F as a to f.
  const __m128i letter =
      _mm_sub_epi8(_mm_or_si128(characters, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  ok = _mm_and_si128(ok, _mm_or_si128(is_decimal, is_letter));
  return _mm_or_si128(_mm_and_si128(decimal, is_decimal),
                      _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
}
// Sixteen values as eight bytes, each in the low half of a 16-bit lane: the first value of a
// pair is the lane's low byte and becomes the high half of the byte.
inline __m128i pair_lanes(__m128i values) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                      _mm_srli_epi16(values, 8));
}
#endif

#if defined(__SSE2__)
// The digits of sixteen values from 0 to 15, as hex_digit gives them.
inline __m128i digit_of_lanes(__m128i values) {
  const __m128i letter = _mm_cmpgt_epi8(values, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(values, _mm_set1_epi8('0')),
                      _mm_and_si128(letter, _mm_set1_epi8('A' - '9' - 1)));
}
// Sixteen bytes as their 32 digits, each byte's high digit first.
inline void encode_sixteen(const std::uint8_t* in, std::uint8_t* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i high = digit_of_lanes(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_half));
  const __m128i low = digit_of_lanes(_mm_and_si128(bytes, low_half));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}
#endif

// Decodes digit_chunk characters into digit_chunk / 2 bytes when every one is a digit (upper
// or lower case) and answers digit_chunk; otherwise writes nothing and answers the place of
// the first character that is not a digit. With vectors where the build and the processor
// have them, else through digit_values.
template <bool vectors>
inline std::size_t decode_digit_chunk(const std::uint8_t* in, std::uint8_t* out) {
#if defined(__SSE2__)
  if constexpr (vectors) {
    static_assert(digit_chunk == 32);
    __m128i first_ok = _mm_set1_epi8(-1), second_ok = first_ok;
    const __m128i first =
        digit_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), first_ok);
    const __m128i second =
        digit_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), second_ok);
    const auto digits_at = static_cast<std::uint32_t>(_mm_movemask_epi8(first_ok)) |
                           static_cast<std::uint32_t>(_mm_movemask_epi8(second_ok)) << 16;
    if (digits_at != UINT32_MAX) return static_cast<std::size_t>(std::countr_one(digits_at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(pair_lanes(first), pair_lanes(second)));
    return digit_chunk;
  }
#endif
  for (std::size_t i = 0; i < digit_chunk; ++i)
    if (digit_values[in[i]] < 0) return i;
  for (std::size_t i = 0; i < digit_chunk / 2; ++i)
    out[i] = static_cast<std::uint8_t>(digit_values[in[2 * i]] << 4 | digit_values[in[2 * i + 1]]);
  return digit_chunk;
}

[[noreturn]] void bad_hex(const char* message) {
  lib_error(message, "hex_decode()", lib_error_code::bad_input);
}

}  // namespace

void hex_encode() {
  [[maybe_unused]] const bool vectors = processor_has(feature_sse2);
  code_in_blocks<2>(
      [vectors](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        std::size_t i = 0;
#if defined(__SSE2__)
        if (vectors)
          for (; n - i >= 16; i += 16) encode_sixteen(in + i, out + 2 * i);
#endif
        for (; i < n; ++i) {
          out[2 * i] = hex_digit(in[i] >> 4);
          out[2 * i + 1] = hex_digit(in[i] & 0x0F);
        }
      },
      [](std::uint8_t b) {
        write_byte(digits[b >> 4]);
        write_byte(digits[b & 0x0F]);
      });
}

namespace {

// Not inlined: the two forms side by side in hex_decode cost the vector loop an instruction
// for every chunk.
template <bool vectors>
[[gnu::noinline]] void decode_hex() {
  int high = -1;  // the first digit of a pair that is still waiting for its partner
  std::size_t slow_span = digit_chunk;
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
      for (std::size_t i = 0; i < n;) {
        std::size_t stop = i + 1;  // a waiting digit's partner comes first, alone
        if (high < 0) {
          // A run of digits, the common case, a chunk at a time.
          if (n - i < digit_chunk) {
            stop = n;  // the last few one by one
          } else if (const std::size_t digits_before =
                         decode_digit_chunk<vectors>(in.data() + i, out);
                     digits_before == digit_chunk) {
            i += digit_chunk;
            out += digit_chunk / 2;
            slow_span = digit_chunk;
            continue;
          } else if (digits_before >= sparse_run) {
            // One by one up to and through the first character that is not a digit (a line
            // end, or one to refuse), then chunks again.
            stop = i + digits_before + 1;
          } else {
            // Such characters close together (blanks between the pairs): the next chunk would
            // seldom be all digits either, so one by one for longer each time, up to a limit.
            stop = std::min(n, i + slow_span);
            slow_span = std::min(2 * slow_span, longest_slow_span);
          }
        }
        for (; i < stop; ++i) {
          // Two digits in a row, as one byte without the pending digit.
          if (high < 0 && i + 1 < stop) {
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

}  // namespace

void hex_decode() {
  if (processor_has(feature_sse2))
    decode_hex<true>();
  else
    decode_hex<false>();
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
