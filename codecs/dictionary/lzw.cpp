// "LZW": a stream of variable-width codes, most significant bit first, packed without gaps.
// It opens with CLEAR (256) in 9 bits and closes with END (257). Codes 0..255 stand for single
// bytes, 258..4095 for dictionary strings. The width grows by one bit as soon as the next free
// code reaches 512, 1024, 2048 or 4096; at 4096 a CLEAR is written in 13 bits and the
// dictionary starts over at 258 with 9-bit codes. The last byte is filled up with 0 bits.
// An empty source gives an empty stream.
#include "codecs/dictionary/lzw.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace {

constexpr int dictionary_size = 4096;
constexpr int symbol_count = 256;  // the input is taken one 8-bit byte at a time
constexpr int first_code_width = 9;
constexpr int clear_code = 256;
constexpr int end_code = 257;
constexpr int first_free_code = 258;
// The widest code: CLEAR at the full dictionary, one bit more than 4095 needs.
constexpr int widest_code = 13;

// A job's state, value-initialised on the heap; a failed allocation is reported through
// lib_error in the name of function.
template <class State>
std::unique_ptr<State> new_state(const char* function) {
  try {
    return std::make_unique<State>();
  } catch (const std::bad_alloc&) {
    lib_error("Memory allocation for the coder's state failed", function,
              lib_error_code::no_memory);
  }
}

// ---------------------------------------------------------------------------------------------
// Encoder: one heap node per code, the children of a string in a singly linked list in the
// order they were added. Nodes are allocated at most once per code and job; after a CLEAR only
// their links are cleared and they are reused.

struct dictionary_node {
  std::int32_t symbol;  // the byte this entry appends to its parent's string; a root's own code
  std::int32_t code;    // equal to the node's slot in the dictionary table
  dictionary_node* first_child;
  dictionary_node* next_sibling;
};

// The encoder's state for one job; its nodes go with it, whatever way the job ends (a report
// through lib_error included).
class encoder_state {
 public:
  encoder_state() = default;
  ~encoder_state() { free_dictionary(); }
  encoder_state(const encoder_state&) = delete;
  encoder_state& operator=(const encoder_state&) = delete;

  dictionary_node* root(int symbol) const noexcept { return dictionary_[symbol]; }

  void write_code(int code) { code_bits_.put(static_cast<std::uint32_t>(code), code_width_); }

  void flush_code_bits() { code_bits_.finish(); }

  void init_dictionary1() {
    for (int code = 0; code < first_free_code; ++code) {
      dictionary_[code] = new (std::nothrow) dictionary_node{code, code, nullptr, nullptr};
      if (dictionary_[code] == nullptr)
        lib_error("Memory allocation for dictionary failed", "init_dictionary1()",
                  lib_error_code::no_memory);
    }
    next_code_ = first_free_code;
    code_width_ = first_code_width;
  }

  // Writes the code of the string that cannot be extended by symbol, and enters that string
  // plus symbol as the next free code. last_child is the end of current's child list (null if
  // empty).
  void add_node(dictionary_node* current, dictionary_node* last_child, int symbol) {
    write_code(current->code);

    dictionary_node*& slot = dictionary_[next_code_];
    if (slot == nullptr) {
      slot = new (std::nothrow) dictionary_node{0, next_code_, nullptr, nullptr};
      if (slot == nullptr)
        lib_error("Memory allocation for adding new node failed", "add_node()",
                  lib_error_code::no_memory);
    }
    slot->symbol = symbol;
    if (last_child == nullptr)
      current->first_child = slot;
    else
      last_child->next_sibling = slot;

    ++next_code_;
    if (next_code_ == 1 << code_width_) ++code_width_;
    if (next_code_ == dictionary_size) {
      write_code(clear_code);  // 13 bits wide here
      for (dictionary_node* node : dictionary_) node->first_child = node->next_sibling = nullptr;
      code_width_ = first_code_width;
      next_code_ = first_free_code;
    }
  }

 private:
  // Frees the nodes from the newest slot down; slots are filled from 0 upward without gaps.
  void free_dictionary() noexcept {
    for (int slot = dictionary_size - 1; slot >= 0; --slot) {
      delete dictionary_[slot];
      dictionary_[slot] = nullptr;
    }
  }

  std::array<dictionary_node*, dictionary_size> dictionary_{};
  int next_code_ = first_free_code;
  int code_width_ = first_code_width;
  msb_bit_writer<> code_bits_;
};

// ---------------------------------------------------------------------------------------------
// Decoder: each entry is its prefix code plus one byte. Its string also stands in the decoded
// output, where the previous code's string began, so it is copied from a window of the latest
// output while it is still there, and spelled out backwards along its prefixes otherwise (a
// prefix is always an older code, so in at most 4096 - 256 steps).

constexpr const char* decoder_name = "lzw_decode()";

struct string_entry {
  std::uint16_t prefix;  // the code of the string without its last byte
  std::uint8_t last;
  std::uint8_t first;
  std::uint16_t length;
  // Where the string begins in the decoded output, counted modulo 2^32: an entry is used only
  // in its own dictionary's time, whose output stays far below 2^32 bytes.
  std::uint32_t start;
};

constexpr std::uint32_t window_size = 1u << 16;  // a power of two, above any string's length
// Strings longer than this are copied by memmove and memcpy.
constexpr std::uint32_t long_string = 32;

[[noreturn]] void malformed(const std::string& what) {
  const std::string message = "Malformed LZW stream: " + what;
  lib_error(message.c_str(), decoder_name, lib_error_code::bad_input);
}

// The coded input as bits, most significant first, read ahead by whole bytes as far as the
// end of the input.
class code_reader {
 public:
  // Code of width bits; the input ending inside it is malformed.
  int read(int width) {
    if (bits_.held() < width) bits_.fill_available();
    if (bits_.held() < width) malformed("the input ends before the END code");
    return static_cast<int>(bits_.take_some(width));  // widths run from 9 to 13
  }

  // True when the next width bits are END and fewer than eight bits follow them to the end
  // of the input: an END written before a width step that its stream never reached.
  bool end_code_closes_input(int width) {
    bits_.fill_available();
    const int held = bits_.held();
    if (!end_of_input() || held < width || held - width >= 8) return false;
    return static_cast<int>(bits_.peek(width)) == end_code;
  }

 private:
  msb_bit_reader<> bits_;
};

// The decoder's state for one job.
struct decoder_state {
  std::array<string_entry, dictionary_size> entries;
  std::array<std::uint8_t, dictionary_size> spelled;
  std::array<std::uint8_t, window_size> window;
  std::uint32_t produced = 0;  // bytes decoded so far, modulo 2^32

  void put(std::uint8_t value) {
    window[produced & (window_size - 1)] = value;
    ++produced;
    write_byte(value);
  }

  void write_entry(int code) {
    const string_entry& entry = entries[code];
    if (code < symbol_count) {
      put(static_cast<std::uint8_t>(code));
    } else if (const std::uint32_t distance = produced - entry.start; distance <= window_size) {
      const std::uint32_t length = entry.length;
      const std::uint32_t from = entry.start & (window_size - 1);
      const std::uint32_t to = produced & (window_size - 1);
      const std::span<std::uint8_t> out = dest_block();
      // In one piece where neither end wraps round the window and the destination window has
      // room. A string at least its own length back never reads a byte this copy wrote (its
      // copy of byte k lands at least a whole string further on), so moving it as a block
      // gives the bytes of the forward copy below.
      if (distance >= length && from + length <= window_size && to + length <= window_size &&
          out.size() >= length) {
        if (length > long_string) {
          std::memmove(window.data() + to, window.data() + from, length);
          std::memcpy(out.data(), window.data() + to, length);
        } else {
          // Most strings are short, where a call costs more than the loop.
          for (std::uint32_t k = 0; k < length; ++k) {
            const std::uint8_t b = window[from + k];
            window[to + k] = b;
            out[k] = b;
          }
        }
        dest_filled(length);
        produced += length;
        return;
      }
      // Forward byte by byte: the string not yet in the table overlaps its own copy.
      for (std::uint32_t at = entry.start, end = at + length; at != end; ++at)
        put(window[at & (window_size - 1)]);
    } else {
      std::size_t position = spelled.size();
      int at = code;
      for (; at >= symbol_count; at = entries[at].prefix) spelled[--position] = entries[at].last;
      spelled[--position] = static_cast<std::uint8_t>(at);
      for (; position < spelled.size(); ++position) put(spelled[position]);
    }
  }

  void init_roots() {
    for (int code = 0; code < symbol_count; ++code) {
      const auto byte = static_cast<std::uint8_t>(code);
      entries[code] = string_entry{0, byte, byte, 1, 0};
    }
  }
};

}  // namespace

void lzw_encode() {
  if (end_of_input()) return;
  const auto state = new_state<encoder_state>("lzw_encode()");
  encoder_state& job = *state;
  job.init_dictionary1();
  job.write_code(clear_code);

  dictionary_node* current = job.root(read_byte());
  while (!end_of_input()) {
    const int symbol = read_byte();
    dictionary_node* last_child = nullptr;
    dictionary_node* child = current->first_child;
    while (child != nullptr && child->symbol != symbol) {
      last_child = child;
      child = child->next_sibling;
    }
    if (child != nullptr) {
      current = child;
      continue;
    }
    job.add_node(current, last_child, symbol);
    current = job.root(symbol);
  }
  job.write_code(current->code);
  job.write_code(end_code);
  job.flush_code_bits();
}

void lzw_decode() {
  if (end_of_input()) return;
  const auto state = new_state<decoder_state>(decoder_name);
  decoder_state& job = *state;
  job.init_roots();
  code_reader input;
  if (input.read(first_code_width) != clear_code) malformed("the first code is not CLEAR");

  for (;;) {
    // After a CLEAR the dictionary is empty, so a byte code comes next.
    int previous = input.read(first_code_width);
    if (previous >= symbol_count)
      malformed("code " + std::to_string(previous) + " follows CLEAR where a byte code belongs");
    std::uint32_t previous_start = job.produced;
    job.put(static_cast<std::uint8_t>(previous));
    int next_free = first_free_code;
    int width = first_code_width;

    for (;;) {
      // When the encoder writes a code it has entered one string more than this side knows
      // of, except before END; so where the width grows, END may still be one bit narrower.
      if (next_free + 1 == 1 << width) {
        if (input.end_code_closes_input(width)) return;
        ++width;
      }
      const int code = input.read(width);
      if (width == widest_code) {
        if (code != clear_code)
          malformed("code " + std::to_string(code) + " where the full dictionary needs CLEAR");
        break;
      }
      if (code == end_code) return;
      if (code == clear_code) malformed("CLEAR before the dictionary is full");
      if (code > next_free)
        malformed("code " + std::to_string(code) + " is not defined yet (next free code " +
                  std::to_string(next_free) + ")");
      // The new entry is the previous string plus the first byte of this one, which for the
      // code not yet in the table is the previous string's own first byte.
      const string_entry& before = job.entries[previous];
      job.entries[next_free] =
          string_entry{static_cast<std::uint16_t>(previous),
                       code == next_free ? before.first : job.entries[code].first, before.first,
                       static_cast<std::uint16_t>(before.length + 1), previous_start};
      ++next_free;
      previous_start = job.produced;
      job.write_entry(code);
      previous = code;
    }
  }
}
