// "Huffman": static Huffman coding of the bytes plus an end-of-data symbol (256) of weight 1.
// The coded stream is one bit stream, most significant bit first:
//   presence: 0, the number of distinct byte values less one (5 bits) and the values (8 bits
//     each), or 1 and a 256-bit map, value 0 first;
//   codes: for each value present, ascending, then for symbol 256: a width bit (0: the code is
//     at most 32 bits), the length less one (5 or 8 bits) and the code itself;
//   the code of each source byte, the end-of-data code, and zero bits to a whole byte.
// An empty source gives an empty stream. Every step of the encoder prints a trace line on
// entry ("name(): count") and on exit ("End name()"); the counts run on for the process.
//
// A job's working state is its own: the encoder's forest, bit writer and trace live in its
// entry point's frame, the decoder's lookup table too, its trie in a block it allocates.
#include "codecs/statistical/huffman.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/statistical/huffman_trace.h"

namespace {

constexpr int byte_values = 256;
constexpr int end_symbol = 256;
constexpr int symbol_count = 257;
constexpr int internal_symbol = 257;
constexpr int max_code_bits = 256;
constexpr int list_limit = 32;       // fewer distinct byte values than this are listed
constexpr int short_code_bits = 32;  // codes up to this long have a 5-bit length field

struct HuffmanNode {
  std::int32_t symbol;
  std::uint64_t weight;  // counts are 64-bit: a value seen 2^32 times must keep its code
  HuffmanNode* left;
  HuffmanNode* right;
};

// A code of up to 256 bits: an unsigned number of `length` bits, least significant byte first,
// every bit above `length` zero.
struct HuffmanCode {
  std::uint8_t bits[max_code_bits / 8];
  std::int32_t length;
};

using huffman_trace::job_trace;
using huffman_trace::point;

// ---- Encoder -----------------------------------------------------------------------------

// Injected for tests, possibly while jobs run on other threads.
std::atomic<int> failing_allocation = -1;

// One encoding job, in its entry point's frame.
struct encoder {
  explicit encoder(job_trace& t) noexcept : trace(t) {}
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;
  // Releases whatever the job leaves in the forest when it ends early.
  ~encoder();

  // The forest: its first forest_live entries are live roots owned here.
  HuffmanNode* forest[symbol_count];
  int forest_live = 0;
  int allocations = 0;  // node allocations in this job
  const int failing = failing_allocation.load(std::memory_order_relaxed);
  msb_bit_writer<> bits;
  job_trace& trace;
};

HuffmanNode* new_node(encoder& e, std::int32_t symbol) {
  if (e.allocations++ == e.failing) return nullptr;
  return new (std::nothrow) HuffmanNode{symbol, 0, nullptr, nullptr};
}

void release_quietly(HuffmanNode* node) {
  if (!node) return;
  release_quietly(node->left);
  release_quietly(node->right);
  delete node;
}

encoder::~encoder() {
  const int live = forest_live;
  forest_live = 0;
  for (int i = 0; i < live; ++i) release_quietly(forest[i]);
}

// Heaviest first, weights compared as unsigned numbers. The job's trace comes as the sort's
// argument: qsort_r sorts exactly as qsort does.
int weight_tree_comp(const void* a, const void* b, void* trace) {
  static_cast<job_trace*>(trace)->entry(point::weight_tree_comp);
  const std::uint64_t wa = (*static_cast<HuffmanNode* const*>(a))->weight;
  const std::uint64_t wb = (*static_cast<HuffmanNode* const*>(b))->weight;
  return wa > wb ? -1 : wa < wb ? 1 : 0;
}

void sort_forest(encoder& e, int count) {
  ::qsort_r(e.forest, static_cast<std::size_t>(count), sizeof e.forest[0], weight_tree_comp,
            &e.trace);
}

void suppress_tree(job_trace& trace, HuffmanNode* node) {
  trace.entry(point::suppress_tree);
  if (node) {
    suppress_tree(trace, node->left);
    suppress_tree(trace, node->right);
    delete node;
  }
  trace.exit(point::suppress_tree);
}

HuffmanNode* build_tree_encoding(encoder& e) {
  HuffmanNode** const forest = e.forest;
  int& forest_live = e.forest_live;
  e.trace.entry(point::build_tree_encoding);
  for (int i = 0; i < symbol_count; ++i) {
    HuffmanNode* leaf = new_node(e, i);
    if (!leaf) {
      const int live = forest_live;
      forest_live = 0;
      for (int j = 0; j < live; ++j) release_quietly(forest[j]);
      lib_error("Failed to allocate memory foroccurrences table to build tree",
                "build_tree_encoding()", lib_error_code::no_memory);
    }
    forest[i] = leaf;
    forest_live = i + 1;
  }
  std::uint64_t counts[byte_values] = {};
  while (!end_of_input()) ++counts[read_byte()];
  for (int v = 0; v < byte_values; ++v) forest[v]->weight = counts[v];
  forest[end_symbol]->weight = 1;

  sort_forest(e, symbol_count);
  int m = symbol_count;
  while (m > 0 && forest[m - 1]->weight == 0) --m;
  for (int i = m; i < symbol_count; ++i) delete forest[i];
  forest_live = m;

  while (m > 1) {
    HuffmanNode* node = new_node(e, internal_symbol);
    if (!node) {
      forest_live = 0;
      for (int i = 0; i < m; ++i) suppress_tree(e.trace, forest[i]);
      lib_error("Failed to allocate memory to buildfictive tree", "build_tree_encoding()",
                lib_error_code::no_memory);
    }
    node->left = forest[m - 1];
    node->right = forest[m - 2];
    node->weight = node->left->weight + node->right->weight;
    forest[m - 2] = node;
    forest_live = --m;
    sort_forest(e, m);
  }
  e.trace.exit(point::build_tree_encoding);
  return forest[0];
}

// Appends one bit at the least significant end of the code.
void append_bit(HuffmanCode& code, int bit) {
  for (int i = max_code_bits / 8 - 1; i > 0; --i)
    code.bits[i] = static_cast<std::uint8_t>((code.bits[i] << 1) | (code.bits[i - 1] >> 7));
  code.bits[0] = static_cast<std::uint8_t>((code.bits[0] << 1) | bit);
  ++code.length;
}

// A left branch is 1, a right branch 0; the branch at the root is the code's first bit.
void encode_codes_table(job_trace& trace, const HuffmanNode* node, HuffmanCode* table,
                        HuffmanCode& code) {
  trace.entry(point::encode_codes_table);
  if (node->symbol != internal_symbol) {
    table[node->symbol] = code;
  } else {
    if (node->left) {
      const HuffmanCode saved = code;
      append_bit(code, 1);
      encode_codes_table(trace, node->left, table, code);
      code = saved;
    }
    if (node->right) {
      const HuffmanCode saved = code;
      append_bit(code, 0);
      encode_codes_table(trace, node->right, table, code);
      code = saved;
    }
  }
  trace.exit(point::encode_codes_table);
}

// Appends the code's `length` bits, most significant first. Inlined into every caller, the
// coding loop's above all, where a call would cost more than the bits.
[[gnu::always_inline]] inline void write_bin_val(encoder& e, const HuffmanCode& code) {
  // Nothing prints between the entry and exit lines, so both go out at once.
  e.trace.entry_and_exit(point::write_bin_val);
  constexpr int word_bits = 56;
  if (code.length <= word_bits) {
    std::uint64_t value = 0;
    for (int i = 0; i < 7; ++i) value |= std::uint64_t(code.bits[i]) << (8 * i);
    if (code.length > 0) e.bits.put(value, code.length);
  } else {
    const int used = (code.length + 7) / 8;
    const int partial = code.length % 8;
    int i = used - 1;
    if (partial) e.bits.put(code.bits[i--], partial);
    for (; i >= 0; --i) e.bits.put(code.bits[i], 8);
  }
}

HuffmanCode field(std::uint32_t value, int length) {
  HuffmanCode code{};
  for (int i = 0; i < 4; ++i) code.bits[i] = static_cast<std::uint8_t>(value >> (8 * i));
  code.length = length;
  return code;
}

void write_header(encoder& e, const HuffmanCode* table) {
  e.trace.entry(point::write_header);
  int distinct = 0;
  for (int v = 0; v < byte_values; ++v) distinct += table[v].length != 0;
  if (distinct < list_limit) {
    write_bin_val(e, field(0, 1));
    write_bin_val(e, field(static_cast<std::uint32_t>(distinct - 1), 5));
    for (int v = 0; v < byte_values; ++v)
      if (table[v].length) write_bin_val(e, field(static_cast<std::uint32_t>(v), 8));
  } else {
    write_bin_val(e, field(1, 1));
    // The map as one 256-bit number: value 0 is its most significant bit.
    HuffmanCode map{};
    for (int v = 0; v < byte_values; ++v)
      if (table[v].length)
        map.bits[(255 - v) / 8] |= static_cast<std::uint8_t>(1 << ((255 - v) % 8));
    map.length = byte_values;
    write_bin_val(e, map);
  }
  for (int s = 0; s < symbol_count; ++s) {
    const HuffmanCode& code = table[s];
    if (code.length == 0) continue;
    const bool wide = code.length > short_code_bits;
    write_bin_val(e, field(wide ? 1 : 0, 1));
    write_bin_val(e, field(static_cast<std::uint32_t>(code.length - 1), wide ? 8 : 5));
    write_bin_val(e, code);
  }
  e.trace.exit(point::write_header);
}

void fill_encoding(encoder& e) {
  e.trace.entry(point::fill_encoding);
  e.bits.finish();
  e.bits.reset();
  e.trace.exit(point::fill_encoding);
}

// ---- Decoder -----------------------------------------------------------------------------

// The code trie: node 0 is the root; a child is 0 (no code goes that way), a positive node
// index, or -(symbol + 1) for a leaf. Each code adds at most length - 1 nodes.
constexpr int max_trie_nodes = 1 + symbol_count * (max_code_bits - 1);

// The first lookup_bits bits of what follows, resolved at once.
constexpr int lookup_bits = 12;
enum class lookup_kind : std::uint8_t { symbol, no_symbol, deeper };
struct lookup_entry {
  std::int32_t value;   // the symbol, or for deeper the trie node reached
  std::uint8_t length;  // bits the entry covers
  lookup_kind kind;
};

// One decoding job's trie, in a block it allocates (too large for a frame).
struct decoder_tables {
  std::int32_t trie[max_trie_nodes][2];
  int trie_nodes;
};

[[noreturn]] void bad_stream(const char* message) {
  lib_error(message, "huffman_decode()", lib_error_code::bad_input);
}
[[noreturn]] void stream_cut_short() {
  bad_stream("Bad input file: the data ends before the end-of-data code");
}
[[noreturn]] void no_symbol_path() {
  bad_stream("Bad input file: the data follows a path that leads to no symbol");
}

// The source as bits. Bytes are taken ahead as far as the end of the input allows (the
// lookup needs lookup_bits at once), never past it.
struct bit_source {
  msb_bit_reader<> bits;

  // The next n bits (1 to 32).
  std::uint32_t take(int n) {
    if (bits.held() < n) bits.fill_available();
    if (bits.held() < n) stream_cut_short();
    return bits.take(n);
  }
};

void insert_code(decoder_tables& d, bit_source& in, int symbol, int length) {
  auto& trie = d.trie;
  int& trie_nodes = d.trie_nodes;
  int node = 0;
  for (int i = 0; i < length; ++i) {
    std::int32_t& child = trie[node][in.take(1)];
    if (i == length - 1) {
      if (child != 0) bad_stream("Bad input file: one code of the header is a prefix of another");
      child = -(symbol + 1);
    } else {
      if (child < 0) bad_stream("Bad input file: one code of the header is a prefix of another");
      if (child == 0) {
        child = trie_nodes++;
        trie[child][0] = trie[child][1] = 0;
      }
      node = child;
    }
  }
}

void read_header(decoder_tables& d, bit_source& in) {
  bool present[byte_values] = {};
  if (in.take(1) == 0) {
    const int distinct = static_cast<int>(in.take(5)) + 1;
    int previous = -1;
    for (int i = 0; i < distinct; ++i) {
      const int value = static_cast<int>(in.take(8));
      if (value <= previous)
        bad_stream("Bad input file: the header's byte values are not in ascending order");
      present[value] = true;
      previous = value;
    }
  } else {
    for (bool& flag : present) flag = in.take(1) != 0;
  }
  d.trie_nodes = 1;
  d.trie[0][0] = d.trie[0][1] = 0;
  for (int s = 0; s < symbol_count; ++s) {
    if (s < byte_values && !present[s]) continue;
    const bool wide = in.take(1) != 0;
    const int length = static_cast<int>(in.take(wide ? 8 : 5)) + 1;
    insert_code(d, in, s, length);
  }
}

void fill_lookup(const decoder_tables& d, lookup_entry* lookup, int node, int depth,
                 std::uint32_t prefix) {
  for (int bit = 0; bit < 2; ++bit) {
    const std::int32_t child = d.trie[node][bit];
    const int length = depth + 1;
    const std::uint32_t path = (prefix << 1) | static_cast<std::uint32_t>(bit);
    if (child > 0 && length < lookup_bits) {
      fill_lookup(d, lookup, child, length, path);
      continue;
    }
    lookup_entry entry{};
    entry.length = static_cast<std::uint8_t>(length);
    if (child < 0) {
      entry = {-child - 1, entry.length, lookup_kind::symbol};
    } else if (child == 0) {
      entry.kind = lookup_kind::no_symbol;
    } else {
      entry = {child, entry.length, lookup_kind::deeper};
    }
    const std::uint32_t first = path << (lookup_bits - length);
    const std::uint32_t last = (path + 1) << (lookup_bits - length);
    for (std::uint32_t i = first; i < last; ++i) lookup[i] = entry;
  }
}

// Follows the trie bit by bit below the lookup's depth.
int decode_deep(const decoder_tables& d, bit_source& in, int node) {
  for (;;) {
    if (in.bits.held() == 0) in.bits.fill_available();
    if (in.bits.held() == 0) stream_cut_short();
    const int bit = static_cast<int>(in.bits.take(1));
    const std::int32_t child = d.trie[node][bit];
    if (child < 0) return -child - 1;
    if (child == 0) no_symbol_path();
    node = child;
  }
}

}  // namespace

void set_huffman_allocation_failure(int allocation) {
  failing_allocation.store(allocation, std::memory_order_relaxed);
}

void huffman_encode() {
  const huffman_trace::job_trace_use trace;
  trace->entry(point::huffman_encode);
  if (end_of_input()) {
    trace->exit(point::huffman_encode);
    return;
  }
  encoder e(*trace);
  HuffmanNode* root = build_tree_encoding(e);

  HuffmanCode table[symbol_count];
  trace->entry(point::create_codes_table);
  std::memset(table, 0, sizeof table);
  HuffmanCode working{};
  encode_codes_table(*trace, root, table, working);
  trace->exit(point::create_codes_table);

  e.forest_live = 0;
  suppress_tree(*trace, root);

  write_header(e, table);
  reset_input();
  while (!end_of_input()) write_bin_val(e, table[read_byte()]);
  write_bin_val(e, table[end_symbol]);
  fill_encoding(e);
  trace->exit(point::huffman_encode);
}

void huffman_decode() {
  if (end_of_input()) return;
  const auto tables = std::make_unique_for_overwrite<decoder_tables>();
  decoder_tables& d = *tables;
  bit_source in;
  read_header(d, in);
  // The lookup lives in this frame, where the loop reaches it from the stack pointer instead
  // of a register of its own.
  lookup_entry lookup[1 << lookup_bits];
  fill_lookup(d, lookup, 0, 0, 0);
  for (;;) {
    if (in.bits.held() < lookup_bits) in.bits.fill_available();
    const lookup_entry& entry = lookup[in.bits.peek(lookup_bits)];
    if (entry.length > in.bits.held()) stream_cut_short();
    in.bits.skip(entry.length);
    int symbol;
    if (entry.kind == lookup_kind::symbol) {
      symbol = entry.value;
    } else if (entry.kind == lookup_kind::deeper) {
      symbol = decode_deep(d, in, entry.value);
    } else {
      no_symbol_path();
    }
    if (symbol == end_symbol) return;
    write_byte(symbol);
  }
}
