/*
 * Holds the fixed table of coding methods and answers questions about it by index or by name. A
 * method's index is its position in the table, so a name looked up here gives an index that the
 * other lookups accept. Finding the length a coded stream declares goes through the same entry,
 * whose alias selects the header layout. The table is constant, so the lookups share no changing
 * state and need no set-up call.
 */
#include "codecs/methods.h"

#include <cctype>
#include <cstdint>

#include "codecs/dictionary/lzari.h"
#include "codecs/dictionary/lzhuf.h"
#include "codecs/dictionary/lzss.h"
#include "codecs/dictionary/lzw.h"
#include "codecs/simple/ciphers.h"
#include "codecs/simple/hex_nibble.h"
#include "codecs/simple/rle1.h"
#include "codecs/simple/rle2.h"
#include "codecs/simple/uu_xx.h"
#include "codecs/statistical/arith.h"
#include "codecs/statistical/dmc.h"
#include "codecs/statistical/huffman.h"
#include "codecs/statistical/splay.h"

namespace {

// The longest source a 4-byte length header can record.
constexpr std::uint64_t four_byte_header_limit = 0xFFFFFFFFu;

// Moving or inserting a row renumbers the methods after it. The aliases "arith", "lzari" and
// "lzhuf" are also compared literally in declared_length, so renaming one there or here alone
// makes its streams report -1.
constexpr method_entry entries[] = {
    // text, alias, encoder, decoder, password encoder, password decoder, limit, no-decoder reason,
    // whether the encoder needs a regular file
    {"-- Compression --", "", nullptr, nullptr, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
    {"Arithmetic", "arith", arith_encode, arith_decode, nullptr, nullptr, 0,
     missing_decoder::no_reason, true},
    {"DMC", "dmc", dmc_encode, dmc_decode, nullptr, nullptr, 0, missing_decoder::no_reason, false},
    {"Huffman", "huffman", huffman_encode, huffman_decode, nullptr, nullptr, 0,
     missing_decoder::no_reason, true},
    {"LZARI", "lzari", lzari_encode, lzari_decode, nullptr, nullptr, four_byte_header_limit,
     missing_decoder::no_reason, true},
    {"LZHUF", "lzhuf", lzhuf_encode, lzhuf_decode, nullptr, nullptr, four_byte_header_limit,
     missing_decoder::no_reason, true},
    {"LZSS", "lzss", lzss_encode, lzss_decode, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
    {"LZW", "lzw", lzw_encode, lzw_decode, nullptr, nullptr, 0, missing_decoder::no_reason, false},
    {"RLE Method 1", "rle1", rle1_encode, rle1_decode, nullptr, nullptr, 0,
     missing_decoder::no_reason, false},
    {"RLE Method 2", "rle2", rle2_encode, rle2_decode, nullptr, nullptr, 0,
     missing_decoder::no_reason, true},
    {"Splay", "splay", splay_encode, splay_decode, nullptr, nullptr, 0, missing_decoder::no_reason,
     true},
    {"-- Encryption --", "", nullptr, nullptr, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
    {"Add/Sub", "addsub", nullptr, nullptr, addsub_encode, addsub_decode, 0,
     missing_decoder::no_reason, false},
    {"Invert", "invert", invert_encode, invert_decode, nullptr, nullptr, 0,
     missing_decoder::no_reason, false},
    // "XOR" runs the additive cipher: files coded under it rely on that.
    {"XOR", "xor", nullptr, nullptr, addsub_encode, addsub_decode, 0, missing_decoder::no_reason,
     false},
    {"-- Plain Text --", "", nullptr, nullptr, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
    {"Hex", "hex", hex_encode, hex_decode, nullptr, nullptr, 0, missing_decoder::no_reason, false},
    {"Nibble-Byte", "nibble", nibble_encode, nullptr, nullptr, nullptr, 0,
     missing_decoder::irreversible, false},
    {"UUEncode", "uu", uu_encode, uu_decode, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
    {"XXEncode", "xx", xx_encode, xx_decode, nullptr, nullptr, 0, missing_decoder::no_reason,
     false},
};

bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // The casts matter because std::tolower is undefined for a negative char other than EOF.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::span<const method_entry> method_table() noexcept {
  return entries;
}

MethodIndex method_count() noexcept {
  return static_cast<MethodIndex>(std::size(entries));
}

const method_entry* find_method(MethodIndex index) noexcept {
  // MethodIndex is signed, so the lower bound needs its own test; it turns the -1 of a failed name
  // lookup into null.
  if (index < 0 || index >= method_count()) return nullptr;
  return &entries[index];
}

std::int64_t declared_length(MethodIndex index, std::span<const std::uint8_t> head) noexcept {
  const method_entry* entry = find_method(index);
  if (!entry) return -1;
  const std::string_view alias = entry->alias;
  std::size_t field = 0;
  if (alias == "arith") {
    // An empty source is coded as the flush alone, one byte, with no header.
    if (head.size() == 1) return 0;
    field = 8;
  } else if (alias == "lzari" || alias == "lzhuf") {
    field = 4;
  }
  // A field still at 0 means the method has no length header known here. The size test also keeps
  // the loop below inside head.
  if (field == 0 || head.size() < field) return -1;
  std::uint64_t length = 0;
  // The lowest byte comes first: 10 27 00 00 (hex) gives 0x10 + 0x2700 = 10000. Each byte is
  // widened before the shift, which reaches 56 bits for an 8-byte field.
  for (std::size_t i = 0; i < field; ++i) length |= std::uint64_t(head[i]) << (8 * i);
  // An 8-byte field with its top bit set would turn negative and could be taken for the -1 answer,
  // so it is capped.
  return length > std::uint64_t(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(length);
}

MethodIndex method_by_name(std::string_view name) noexcept {
  for (MethodIndex i = 0; i < method_count(); ++i) {
    const method_entry& entry = entries[i];
    // Headings have an empty alias; without the test for it, an empty name would match the first
    // heading and return 0.
    if (same_text(name, entry.text) || (entry.alias[0] != '\0' && same_text(name, entry.alias)))
      return i;
  }
  return -1;
}
