// The sliding window shared by the three window coders (LZSS, LZARI, LZHUF): a ring buffer of
// 4096 positions, a forest of 256 binary search trees over the strings that start at those
// positions (one tree per first byte), and the encoder loop that slides the window over the
// source and hands each step to the codec as a literal or a match.
//
// What the three coders vary is a template parameter: the look-ahead (longest match), which of
// several matches met on the way down a tree is kept, and what match_position holds (the
// absolute ring position, the distance back, or the distance back minus one). Each codec owns
// one instance of its own type, with its own ring and tree sized by its look-ahead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/error.h"
#include "engine/hooks.h"

namespace dictionary {

inline constexpr int ring_size = 4096;
inline constexpr int ring_mask = ring_size - 1;
// A match of this many bytes or fewer is sent as a literal.
inline constexpr int match_threshold = 2;
inline constexpr std::uint8_t space_byte = 0x20;

// Which match insert_node keeps.
enum class record_rule {
  // The first node on the path with a longer common prefix than any before it.
  first_longest,
  // Only prefixes of three bytes or more count; among equally long ones the nearest wins.
  nearest_longest,
};

// What match_position holds after insert_node.
enum class match_value {
  ring_position,       // where the matched string starts, 0..4095
  distance,            // (r - p) mod 4096, 1..4095
  distance_minus_one,  // the distance less one, 0..4094
};

template <int LookAhead, record_rule Rule, match_value Value>
class match_tree {
 public:
  static constexpr int look_ahead = LookAhead;
  static constexpr int start_position = ring_size - look_ahead;
  static constexpr int nil = ring_size;  // the empty link; node nil is a sink for writes through it
  static constexpr int words = (look_ahead - 1 + 7) / 8;
  static_assert(look_ahead > 9, "the first eight bytes compared must all lie in the look-ahead");

  // Positions 0..4095, then look_ahead - 1 mirror bytes that repeat positions 0.., so that a
  // string of look_ahead bytes can be compared from any position without wrapping. The slack
  // behind them lets the comparison load eight bytes at a time.
  std::uint8_t ring[ring_size + 1 + 8 * words];

  // The result of the last insert_node.
  int match_position = 0;
  int match_length = 0;

  // Every byte of the ring, mirror included, to zero: a job then starts from exactly the
  // state of a fresh process, whatever earlier jobs left behind.
  void clear_ring() noexcept { std::memset(ring, 0, sizeof ring); }

  // Empties all 256 trees.
  void init_tree() noexcept {
    for (auto& l : links_) l = nil;
    for (auto& u : parent_) u = nil;
  }

  // Inserts position r into the tree of its first byte and leaves in match_position and
  // match_length the match kept on the way down (match_length 0 when none counts). A node
  // whose whole look-ahead string equals r's is replaced by r.
  void insert_node(int r) noexcept {
    const std::uint8_t* const key = ring + r;
    // r's string after its first byte, eight bytes at a time with the first byte highest, so
    // that comparing two words as numbers compares the strings (bytes past the look-ahead
    // are loaded but never decide anything).
    std::uint64_t key_words[words];
    for (int w = 0; w < words; ++w) key_words[w] = load_word(key + 1 + 8 * w);
    link(r, left) = link(r, right) = nil;
    int best_length = 0;
    int best_position = match_position;

    // The first step goes right, from the root slot to the top node.
    int p = root_base + key[0];
    if (link(p, right) == nil) {
      attach(p, right, r);
      match_length = 0;
      return;
    }
    p = link(p, right);
    std::uint64_t word = load_word(ring + p + 1);
    std::uint32_t children = links_of(p);
    for (;;) {
      // The walk is a chain of dependent loads: fetch both children's first words and links
      // while this node is compared, then keep the side the comparison picks. The side is as
      // good as random, so it is selected with masks rather than a branch.
      const int left_child = static_cast<int>(children & 0xFFFF);
      const int right_child = static_cast<int>(children >> 16);
      const std::uint64_t left_word = load_word(ring + left_child + 1);
      const std::uint64_t right_word = load_word(ring + right_child + 1);
      const std::uint32_t left_links = links_of(left_child);
      const std::uint32_t right_links = links_of(right_child);

      // i: the first index in 1..look_ahead - 1 where the strings differ, or look_ahead.
      int i;
      bool go_right;
      if (const std::uint64_t diff = key_words[0] ^ word) {
        i = 1 + (std::countl_zero(diff) >> 3);
        go_right = key_words[0] > word;
      } else {
        compare_rest(key_words, p, i, go_right);
      }
      record(r, p, i, best_position, best_length);
      if (i == look_ahead) break;

      const int side = go_right ? right : left;
      const int next = static_cast<int>((children >> (16 * side)) & 0xFFFF);
      if (next == nil) {
        attach(p, side, r);
        match_length = best_length;
        match_position = best_position;
        return;
      }
      p = next;
      word = left_word ^ ((left_word ^ right_word) & (std::uint64_t(0) - std::uint64_t(side)));
      children = left_links ^ ((left_links ^ right_links) & (std::uint32_t(0) - std::uint32_t(side)));
    }
    match_length = best_length;
    match_position = best_position;
    // r and p hold the same string: r takes p's place and p leaves the tree.
    parent_[r] = parent_[p];
    link(r, left) = link(p, left);
    link(r, right) = link(p, right);
    parent_[link(p, left)] = static_cast<std::uint16_t>(r);
    parent_[link(p, right)] = static_cast<std::uint16_t>(r);
    replace_link(p, r);
    parent_[p] = nil;
  }

  // Removes position p from its tree; nothing happens when p is not in one.
  void delete_node(int p) noexcept {
    if (parent_[p] == nil) return;
    int q;
    if (link(p, right) == nil) {
      q = link(p, left);
    } else if (link(p, left) == nil) {
      q = link(p, right);
    } else {
      q = link(p, left);
      if (link(q, right) != nil) {
        // The in-order predecessor of p: the last right child below p's left child.
        do q = link(q, right);
        while (link(q, right) != nil);
        link(parent_[q], right) = link(q, left);
        parent_[link(q, left)] = parent_[q];
        link(q, left) = link(p, left);
        parent_[link(p, left)] = static_cast<std::uint16_t>(q);
      }
      link(q, right) = link(p, right);
      parent_[link(p, right)] = static_cast<std::uint16_t>(q);
    }
    parent_[q] = parent_[p];
    replace_link(p, q);
    parent_[p] = nil;
  }

 private:
  static constexpr int left = 0;
  static constexpr int right = 1;
  // Node entries 0..4095 are ring positions, entry 4096 the sink, entries 4097 + c the root
  // slots: the right link of root slot c holds the top node of the tree for first byte c.
  // Every entry fits in 16 bits (the largest is 4352), and the two links of a node sit side
  // by side, so that the walk down reads both in one load and the tables stay in the
  // first-level cache beside the ring.
  static constexpr int root_base = ring_size + 1;
  static constexpr int node_count = ring_size + 1 + 256;
  std::uint16_t links_[2 * node_count];  // left and right link of node c at 2c and 2c + 1
  std::uint16_t parent_[node_count];

  std::uint16_t& link(int c, int side) noexcept { return links_[2 * c + side]; }

  // Both links of node c in one load: the left one in the low half, the right one above.
  std::uint32_t links_of(int c) const noexcept {
    std::uint32_t both;
    std::memcpy(&both, links_ + 2 * c, 4);
    if constexpr (std::endian::native == std::endian::big) both = (both >> 16) | (both << 16);
    return both;
  }

  // Makes r the child of p on that side.
  void attach(int p, int side, int r) noexcept {
    link(p, side) = static_cast<std::uint16_t>(r);
    parent_[r] = static_cast<std::uint16_t>(p);
  }

  // In p's parent, the link that pointed to p now points to q.
  void replace_link(int p, int q) noexcept {
    const int up = parent_[p];
    if (link(up, right) == p)
      link(up, right) = static_cast<std::uint16_t>(q);
    else
      link(up, left) = static_cast<std::uint16_t>(q);
  }

  // Eight bytes with the first one highest.
  static std::uint64_t load_word(const std::uint8_t* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }

  // The comparison past the first eight bytes, which agree: the index of the first
  // difference (look_ahead when there is none before it) and whether r's string is greater.
  void compare_rest(const std::uint64_t* key_words, int p, int& i, bool& go_right) const noexcept {
    for (int w = 1; w < words; ++w) {
      const std::uint64_t other = load_word(ring + p + 1 + 8 * w);
      if (const std::uint64_t diff = key_words[w] ^ other) {
        i = 1 + 8 * w + (std::countl_zero(diff) >> 3);
        if (i > look_ahead) i = look_ahead;
        go_right = key_words[w] > other;
        return;
      }
    }
    i = look_ahead;
    go_right = true;
  }

  static int value_of(int r, int p) noexcept {
    if constexpr (Value == match_value::ring_position)
      return p;
    else if constexpr (Value == match_value::distance)
      return (r - p) & ring_mask;
    else
      return ((r - p) & ring_mask) - 1;
  }

  // Applies the record rule to a common prefix of i bytes with node p.
  static void record(int r, int p, int i, int& position, int& length) noexcept {
    const int v = value_of(r, p);
    bool better;
    if constexpr (Rule == record_rule::first_longest)
      better = i > length;
    else
      better = i > match_threshold && (i > length || (i == length && v < position));
    position = better ? v : position;
    length = better ? i : length;
  }
};

// The encoder loop: slides the window over the whole source and calls emit.literal(byte) or
// emit.match(match_position, match_length) for every step. The positions before
// start_position (ring_size - look_ahead) start as spaces, the source enters at start_position.
// The source is read through read_byte while end_of_input answers 0. Nothing is emitted for an
// empty source.
template <class Tree, class Emit>
void run_window_loop(Tree& tree, Emit& emit) {
  constexpr int f = Tree::look_ahead;
  tree.clear_ring();
  tree.init_tree();
  std::memset(tree.ring, space_byte, Tree::start_position);
  int s = 0;  // the oldest position, next to be overwritten
  int r = Tree::start_position;
  int len = 0;
  while (len < f && !end_of_input()) tree.ring[r + len++] = read_byte();
  if (len == 0) return;
  for (int i = 1; i <= f; ++i) tree.insert_node(r - i);
  tree.insert_node(r);
  do {
    if (tree.match_length > len) tree.match_length = len;
    if (tree.match_length <= match_threshold) {
      tree.match_length = 1;
      emit.literal(tree.ring[r]);
    } else {
      emit.match(tree.match_position, tree.match_length);
    }
    const int last = tree.match_length;
    int i = 0;
    for (; i < last && !end_of_input(); ++i) {
      const std::uint8_t c = read_byte();
      tree.delete_node(s);
      tree.ring[s] = c;
      if (s < f - 1) tree.ring[s + ring_size] = c;
      s = (s + 1) & ring_mask;
      r = (r + 1) & ring_mask;
      tree.insert_node(r);
    }
    // The source is used up: the look-ahead shrinks by one for every step still to take.
    for (; i < last; ++i) {
      tree.delete_node(s);
      s = (s + 1) & ring_mask;
      r = (r + 1) & ring_mask;
      if (--len > 0) tree.insert_node(r);
    }
  } while (len > 0);
}

// The 4-byte length header that starts an LZARI or LZHUF stream: the source length, least
// significant byte first.
inline void write_length_header(std::uint32_t length) {
  for (int i = 0; i < 4; ++i) write_byte(static_cast<int>((length >> (8 * i)) & 0xFF));
}

inline std::uint32_t read_length_header(const char* decoder_name) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (end_of_input())
      lib_error("Bad input file: the four-byte length header is cut short", decoder_name,
                lib_error_code::bad_input);
    length |= static_cast<std::uint32_t>(read_byte()) << (8 * i);
  }
  return length;
}

// The decoder's side of the window, for the coders whose matches count back from the newest
// byte (the distance less one): the ring starts as spaces before start_position and zeros from
// there, every byte written also enters the ring, and nothing goes past the header's length.
template <int StartPosition>
class output_window {
 public:
  output_window(std::uint8_t (&ring)[ring_size], std::uint32_t length, const char* decoder_name)
      : ring_(ring), length_(length), decoder_name_(decoder_name) {
    std::memset(ring_, space_byte, StartPosition);
    std::memset(ring_ + StartPosition, 0, ring_size - StartPosition);
  }

  bool done() const noexcept { return count_ >= length_; }

  void literal(int c) {
    put(static_cast<std::uint8_t>(c));
    ++count_;
  }

  // A match of match_length bytes that starts distance_minus_one + 1 bytes back. One that would
  // carry the output past the header's length is malformed: the bytes up to the length are
  // written first.
  void match(int distance_minus_one, int match_length) {
    const int from = (r_ - distance_minus_one - 1) & ring_mask;
    const bool overruns = length_ - count_ < static_cast<std::uint32_t>(match_length);
    const int copy = overruns ? static_cast<int>(length_ - count_) : match_length;
    for (int k = 0; k < copy; ++k) put(ring_[(from + k) & ring_mask]);
    count_ += static_cast<std::uint32_t>(copy);
    if (overruns)
      lib_error("Bad input file: a match runs past the length in its header", decoder_name_,
                lib_error_code::bad_input);
  }

 private:
  void put(std::uint8_t c) {
    write_byte(c);
    ring_[r_] = c;
    r_ = (r_ + 1) & ring_mask;
  }

  std::uint8_t* ring_;
  std::uint32_t length_;
  const char* decoder_name_;
  int r_ = StartPosition;
  std::uint32_t count_ = 0;
};

}  // namespace dictionary
