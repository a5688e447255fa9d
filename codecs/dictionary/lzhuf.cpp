// LZHUF: a four-byte length header (least significant byte first), then the window parse as a
// bit stream, most significant bit of each byte first, the last byte filled up with 0 bits.
// Literal bytes and match lengths (314 character codes: 0..255 the bytes, 256..313 the lengths
// 3..60) are coded with an adaptive Huffman tree that both sides update after every code; the
// distance back of a match, less one, follows as a fixed prefix code for its upper six bits
// and its lower six bits as they are. There is no end marker: the decoder stops at the
// header's length.
#include "codecs/dictionary/lzhuf.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/common/length_header.h"
#include "codecs/common/match_tree.h"
#include "codecs/common/output_window.h"

namespace {

using dictionary::ring_mask;
using dictionary::ring_size;

constexpr int look_ahead = 60;
constexpr int min_match = dictionary::match_threshold + 1;
constexpr int char_codes = 256 - min_match + 1 + look_ahead;  // 314
constexpr int length_code_base = 256 - min_match;             // code = 253 + length
constexpr int start_position = ring_size - look_ahead;

constexpr int tree_slots = 2 * char_codes - 1;  // T
constexpr int root = tree_slots - 1;            // R
constexpr std::uint32_t rebuild_limit = 0x8000;
constexpr std::uint32_t scan_sentinel = 0xFFFF;

constexpr const char* decoder_name = "lzhuf_decode()";

using lzhuf_tree = dictionary::match_tree<look_ahead, dictionary::record_rule::nearest_longest,
                                          dictionary::match_value::distance_minus_one>;

// The position code: a code word for the upper six bits u of a 12-bit position value, kept
// left-aligned in a byte, with lengths 3 (u = 0), 4 (1..3), 5 (4..11), 6 (12..23), 7 (24..47)
// and 8 (48..63) bits, which fill the code space exactly.
struct position_code_tables {
  std::uint8_t length[64];
  std::uint8_t code[64];
  std::uint8_t decode_upper[256];   // for a byte b: the u whose code word is a prefix of b
  std::uint8_t decode_length[256];  // and that code word's length
};

constexpr position_code_tables make_position_code_tables() {
  position_code_tables t{};
  for (int u = 0; u < 64; ++u)
    t.length[u] = u < 1 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
  int code = 0;
  for (int u = 0; u < 64; ++u) {
    t.code[u] = static_cast<std::uint8_t>(code);
    const int span = 1 << (8 - t.length[u]);
    for (int b = code; b < code + span; ++b) {
      t.decode_upper[b] = static_cast<std::uint8_t>(u);
      t.decode_length[b] = t.length[u];
    }
    code += span;
  }
  return t;
}
constexpr position_code_tables position_codes = make_position_code_tables();
static_assert(position_codes.code[1] == 0x20 && position_codes.code[3] == 0x40 &&
              position_codes.code[4] == 0x50 && position_codes.code[11] == 0x88 &&
              position_codes.code[12] == 0x90 && position_codes.code[24] == 0xC0 &&
              position_codes.code[48] == 0xF0 && position_codes.code[63] == 0xFF);

// The adaptive Huffman tree. Slots are ordered by frequency (never falling from one slot to
// the next) and the two children of an internal slot sit in an even slot and the odd one
// after it. A leaf's child entry is T + its character code.
struct huffman_tree {
  std::uint32_t frequency[tree_slots + 1];  // entry T: a sentinel that stops upward scans
  // Unsigned, so that an entry loaded is an index as it stands: the walks down and up are
  // chains of such loads, and a sign extension would lengthen every link.
  std::uint32_t child[tree_slots];
  // Entries T + c: the slot of code c's leaf; the last entry takes writes that go nowhere.
  std::uint32_t parent[tree_slots + char_codes + 1];

  void start() noexcept {
    put_backs = 0;
    for (int c = 0; c < char_codes; ++c) {
      frequency[c] = 1;
      child[c] = c + tree_slots;
      parent[tree_slots + c] = c;
    }
    for (int i = 0, j = char_codes; j <= root; i += 2, ++j) {
      frequency[j] = frequency[i] + frequency[i + 1];
      child[j] = i;
      parent[i] = parent[i + 1] = j;
    }
    frequency[tree_slots] = scan_sentinel;
    parent[root] = 0;
  }

  // Counts one more use of code c, keeping the slots in frequency order.
  void update(int c) noexcept {
    if (frequency[root] == rebuild_limit) rebuild();
    climb(parent[tree_slots + c]);
  }

  // The deepest walk walk_and_count takes: its bits, and the 8 the reader holds beyond them,
  // stay within what the reader can hold.
  static constexpr int max_walk = 48;

  // Walks from the root along the bits of ahead (first bit highest) to a leaf, and counts one
  // more use of its code just as update does; returns the code and, in bits, how many bits the
  // walk took. Returns -1, having changed nothing, when the tree is due to be rebuilt or the
  // leaf lies more than max_walk levels down (no leaf lies deeper than two dozen levels or so,
  // see encode_char).
  //
  // The climb of update goes from the leaf up through the slots of the walk until its first
  // exchange, since only an exchange moves a slot's parent, so the counts can be raised on the
  // way down instead: one load a level stays on the chain, and no second loop. The climb
  // compares each slot's new count with the count of the slot after it as it stands then:
  // the slots below have been counted, the ones above not. A slot's ancestors all lie above
  // it in slot order (their counts are larger: every count is at least 1), and only its parent
  // can be the slot just after it, so on the way down the parent's count, already raised, is
  // compared less one. The first exchange of the climb is at the deepest slot whose comparison
  // asks for one; what follows it is below.
  int walk_and_count(std::uint64_t ahead, int& bits) noexcept {
    if (frequency[root] == rebuild_limit) return -1;
    std::size_t path[max_walk + 1];
    std::size_t slot = root;
    std::size_t above = 0;  // the parent of slot; for the root, a slot that is not root + 1
    int depth = 0;
    std::uint64_t exchanges = 0;  // bit i: the climb's comparison at path[i] asks for one
    for (;;) {
      const std::uint32_t k = frequency[slot] + 1;
      const std::uint32_t after = frequency[slot + 1] - (slot + 1 == above ? 1u : 0u);
      exchanges |= std::uint64_t{k > after} << depth;
      frequency[slot] = k;
      path[depth] = slot;
      const std::size_t c = child[slot];
      if (c >= tree_slots) break;
      if (depth == max_walk) {
        for (int i = 0; i <= depth; ++i) --frequency[path[i]];
        return -1;
      }
      above = slot;
      slot = c + (ahead >> 63);
      ahead <<= 1;
      ++depth;
    }
    bits = depth;
    const int code = static_cast<int>(child[slot]) - tree_slots;
    while (exchanges != 0) {
      // The deepest exchange left (never at the root: its count has the sentinel after it).
      // The exchange reads only counts below k, and every slot above path[j] counts k or more
      // whether raised already or not, so it goes as it would with those counts not raised.
      const int j = 63 - std::countl_zero(exchanges);
      const std::size_t l = exchange(path[j], frequency[path[j]]);
      if (parent[l] == path[j - 1]) {
        // Exchanged with its sibling: the climb goes on through the same slots above. The
        // exchange changed only the counts of the two siblings, neither of which is a slot
        // above or the slot after one, so the counts and comparisons there stand.
        exchanges &= ~(std::uint64_t{1} << j);
        continue;
      }
      // The climb goes elsewhere: the counts above are put back and it goes as in update.
      ++put_backs;
      for (int i = 0; i < j; ++i) --frequency[path[i]];
      const std::size_t next = parent[l];
      if (next != 0) climb(next);
      break;
    }
    return code;
  }

  // The climb from slot s to the root: one more use of every slot on the way.
  void climb(std::size_t s) noexcept {
    do {
      const std::uint32_t k = ++frequency[s];
      if (k > frequency[s + 1]) s = exchange(s, k);
      s = parent[s];
    } while (s != 0);
  }

  static constexpr std::size_t spare = tree_slots + char_codes;

  // How often walk_and_count has put its counts back, since the job began.
  std::uint64_t put_backs = 0;

  // Slot s has just reached count k, above the slot after it: it changes places with the last
  // slot whose count is below k, which it returns, so that the counts keep their order.
  std::size_t exchange(std::size_t s, std::uint32_t k) noexcept {
    std::size_t l = s + 1;
    while (k > frequency[l + 1]) ++l;
    frequency[s] = frequency[l];
    frequency[l] = k;
    const std::uint32_t a = child[s];
    parent[a] = static_cast<std::uint32_t>(l);
    // A child pair has two parent entries, a leaf one: the second write then goes to the
    // spare entry (whether a slot is a leaf is as good as random here).
    parent[a < tree_slots ? a + 1 : spare] = static_cast<std::uint32_t>(l);
    const std::uint32_t b = child[l];
    child[l] = a;
    parent[b] = static_cast<std::uint32_t>(s);
    parent[b < tree_slots ? b + 1 : spare] = static_cast<std::uint32_t>(s);
    child[s] = b;
    return l;
  }

  // Halves every leaf count and builds the tree again from the leaves in their present order.
  void rebuild() noexcept {
    int j = 0;
    for (int i = 0; i < tree_slots; ++i) {
      if (child[i] >= tree_slots) {
        frequency[j] = (frequency[i] + 1) / 2;
        child[j] = child[i];
        ++j;
      }
    }
    for (int i = 0, k, slot = char_codes; slot < tree_slots; i += 2, ++slot) {
      const std::uint32_t f = frequency[i] + frequency[i + 1];
      for (k = slot - 1; f < frequency[k]; --k) {
      }
      ++k;
      const auto moved = static_cast<std::size_t>(slot - k);
      std::memmove(&frequency[k + 1], &frequency[k], moved * sizeof frequency[0]);
      frequency[k] = f;
      std::memmove(&child[k + 1], &child[k], moved * sizeof child[0]);
      child[k] = i;
    }
    for (int i = 0; i < tree_slots; ++i) {
      const int k = child[i];
      parent[k] = i;
      if (k < tree_slots) parent[k + 1] = i;
    }
  }
};

class lzhuf_writer {
 public:
  void literal(std::uint8_t c) { encode_char(c); }
  void match(int position, int length) {
    encode_char(length_code_base + length);
    const int u = position >> 6;
    bits_.put(position_codes.code[u] >> (8 - position_codes.length[u]), position_codes.length[u]);
    bits_.put(static_cast<std::uint32_t>(position & 0x3F), 6);
  }
  void finish() { bits_.finish(); }
  void start_model() noexcept { huffman_.start(); }

 private:
  huffman_tree huffman_{};
  msb_bit_writer<> bits_;

  // The path from the root down to code c's leaf: 0 for the even (first) child, 1 for the odd.
  // The root's count stays at most 0x8000 and every count is at least 1, and the tree keeps
  // the sibling order, so no leaf lies deeper than about two dozen levels; 64 bits are ample.
  void encode_char(int c) {
    std::uint64_t code = 0;
    int n = 0;
    for (std::size_t s = huffman_.parent[tree_slots + c]; s != root; s = huffman_.parent[s])
      code |= static_cast<std::uint64_t>(s & 1) << n++;
    if (n > 32) {
      bits_.put(static_cast<std::uint32_t>(code >> 32), n - 32);
      n = 32;
    }
    bits_.put(static_cast<std::uint32_t>(code & 0xFFFFFFFFu), n);
    huffman_.update(c);
  }
};

// Bits from read_byte, topped up with whole bytes whenever 8 bits or fewer are held. A stream
// the encoder wrote never uses a bit past the end of the file, only reads up to one byte ahead
// into them: a second read past the end, or a bit of the first one used, means the stream was
// cut short or was never ours.
//
// A run of bits taken one at a time under that rule reads, all told, just the bytes that make
// 9 bits held before its last bit: a run of n bits reads exactly what ensure(8 + n) does before
// them. So a code whose length is known only at its end can be found on bits looked at ahead
// (the held ones and the bytes the source window holds, none of them read), and its bits then
// taken at once, with the same reads in the same order.
class bit_reader {
 public:
  unsigned bit() {
    bits_.ensure(top_up_below);
    return bits_.take(1);
  }
  // Bits 1..count, one at a time under the top-up rule.
  std::uint32_t run(int count) {
    bits_.ensure(top_up_below - 1 + count);
    return bits_.take(count);
  }
  void check_end() {
    if (bits_.source().reads_past_end * 8 > bits_.held()) cut_short();
  }

  // The next 64 bits, nothing read, when the source window holds the bytes for them.
  bool look_ahead(std::uint64_t& ahead) const noexcept {
    const std::span<const std::uint8_t> block = source_block();
    if (block.size() < 8) return false;
    std::uint64_t next;
    std::memcpy(&next, block.data(), 8);
    if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
    ahead = bits_.peek_with(next);
    return true;
  }
  // Takes count bits (1..49) as a run that was looked at ahead.
  void take_run(int count) {
    bits_.ensure(top_up_below - 1 + count);
    bits_.skip(count);
  }

 private:
  static constexpr int top_up_below = 9;

  [[noreturn]] static void cut_short() {
    lib_error("Bad input file: the coded data ends before the length in its header", decoder_name,
              lib_error_code::bad_input);
  }
  struct code_source {
    int reads_past_end = 0;
    std::uint8_t next() {
      if (end_of_input() && ++reads_past_end > 1) cut_short();
      return read_byte();
    }
  };
  msb_bit_reader<code_source> bits_;
};

// The character code of the next leaf: the walk from the root, one bit a level.
int decode_char(const huffman_tree& huffman, bit_reader& in) {
  std::uint64_t ahead;
  if (in.look_ahead(ahead)) {
    // No leaf lies deeper than two dozen levels or so (see encode_char); a deeper one is
    // walked again below from bits read one at a time.
    std::size_t s = huffman.child[root];
    int depth = 0;
    while (s < tree_slots) {
      s = huffman.child[s + (ahead >> 63)];
      ahead <<= 1;
      ++depth;
    }
    if (depth <= 48) {
      in.take_run(depth);
      return static_cast<int>(s) - tree_slots;
    }
  }
  std::size_t s = huffman.child[root];
  while (s < tree_slots) s = huffman.child[s + in.bit()];
  return static_cast<int>(s) - tree_slots;
}

// The position value less one: the code word of its upper six bits, then the lower six. The
// first eight bits hold the code word and say its length, 3..8 bits.
int decode_position(bit_reader& in) {
  const std::uint32_t b = in.run(8);
  const int extra = position_codes.decode_length[b] - 2;
  const std::uint32_t rest = (b << extra) | in.run(extra);
  return (position_codes.decode_upper[b] << 6) | static_cast<int>(rest & 0x3F);
}

}  // namespace

void lzhuf_encode() {
  lzhuf_writer out;
  dictionary::encode_with_length_header<lzhuf_tree>(out, [&out] { out.start_model(); });
}

void lzhuf_decode() {
  const std::uint32_t length = dictionary::read_length_header(decoder_name);
  if (length == 0) return;

  bit_reader in;
  huffman_tree huffman{};
  huffman.start();
  alignas(64) std::uint8_t ring[ring_size];
  dictionary::output_window<start_position> out(ring, length, decoder_name);
  // Counting on the walk down spares the climb a second pass over the path, but costs a put
  // back of those counts whenever the climb's first exchange is not with a sibling. Where that
  // is common (binary data: a put-back for every four bytes or so) the plain walk and climb is
  // faster, and where it is rare (text: one for several hundred bytes) the counting walk is.
  // Both leave the same tree, so the choice changes no output: the decoder counts on the walk
  // for a stretch of symbols, and after a stretch with put-backs at more than one symbol in
  // four, walks plainly for the next few stretches before it looks again.
  constexpr int stretch = 1024;
  constexpr int plain_stretches = 7;
  int left = stretch;
  int plain_left = 0;
  std::uint64_t put_backs_before = 0;
  while (!out.done()) {
    if (--left == 0) {
      left = stretch;
      if (plain_left > 0)
        --plain_left;
      else if (huffman.put_backs - put_backs_before > stretch / 4)
        plain_left = plain_stretches;
      put_backs_before = huffman.put_backs;
    }
    int ch = -1;
    std::uint64_t ahead;
    int bits;
    if (plain_left == 0 && in.look_ahead(ahead)) ch = huffman.walk_and_count(ahead, bits);
    if (ch >= 0) {
      in.take_run(bits);
    } else {
      ch = decode_char(huffman, in);
      huffman.update(ch);
    }
    if (ch < 256) {
      out.literal(ch);
      continue;
    }
    out.match(decode_position(in), ch - length_code_base);
  }
  in.check_end();
}
