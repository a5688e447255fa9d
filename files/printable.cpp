/*
 * Builds the display text in one left-to-right pass: plain ASCII is copied, control bytes are
 * escaped, and a byte from 0x80 up goes to a UTF-8 decoder. The decoder answers with the length of
 * a whole sequence to copy, or 0 when that one byte must be shown as hex.
 */
#include "files/printable.h"

#include <cstdint>

namespace {

// Length of the sound UTF-8 sequence of two or more bytes at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t value;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i + k) & 0x3Fu);
  }
  // Smallest value that needs each length, indexed by length: E0 80 AF decodes to 0x2F, below
  // 0x800, so it is refused.
  constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  // The C1 controls (U+0080 to U+009F) act on a terminal as the C0 ones do.
  if (value < 0xA0) return 0;
  return length;
}

void append_hex(std::string& out, unsigned char c) {
  constexpr const char* digits = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? utf8_sequence(text, i) : 0; length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Consumes one byte only, so sound text after a broken sequence survives: C3 41 becomes
      // \xc3A.
      append_hex(out, c);
      ++i;
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += printable(text);
  out += '"';
  return out;
}
