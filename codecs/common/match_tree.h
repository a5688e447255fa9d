// The sliding window shared by the three window coders (LZSS, LZARI, LZHUF): a ring buffer of
// 4096 positions, a forest of 256 binary search trees over the strings that start at those
// positions (one tree per first byte). The encoder's loop over the window is window_loop.h,
// the decoders' side output_window.h.
//
// What the three coders vary is a template parameter: the look-ahead (longest match), which of
// several matches met on the way down a tree is kept, and what match_position holds (the
// absolute ring position, the distance back, or the distance back minus one). Each job has an
// instance of its codec's type of its own, with a ring and tree sized by its look-ahead; it is
// aligned to a cache line wherever it lives.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
class alignas(64) match_tree {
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
    for (int w = 0; w < words - 1; ++w) key_words[w] = load_word(key + 1 + 8 * w);
    key_words[words - 1] = tail_word(key);
    link(r, left) = link(r, right) = nil;
    best best_so_far(r, match_position);

    // The first step goes right, from the root slot to the top node.
    int p = root_base + key[0];
    if (link(p, right) == nil) {
      attach(p, right, r);
      match_length = 0;
      return;
    }
    p = link(p, right);
    std::uint64_t word = load_word(ring + p + 1);
    std::uint32_t children = links_of(static_cast<std::size_t>(p));
    for (;;) {
      // The walk is a chain of dependent loads: fetch both children's first words and links
      // while this node is compared, then keep the side the comparison picks. The side is as
      // good as random, so it is picked with conditional moves rather than a branch, and the
      // child numbers index the tables unsigned and full width, so that each step of the
      // chain is an extraction, a load and a move.
      const std::size_t left_child = children & 0xFFFF;
      const std::size_t right_child = children >> 16;
      const std::uint64_t left_word = load_word(ring + left_child + 1);
      const std::uint64_t right_word = load_word(ring + right_child + 1);
      const std::uint32_t left_links = links_of(left_child);
      const std::uint32_t right_links = links_of(right_child);

      // i: the first index in 1..look_ahead - 1 where the strings differ, or look_ahead. A
      // difference in the first word lies before the end of the look-ahead, so only the rest
      // of the comparison can find the whole string equal.
      bool go_right;
      if (const std::uint64_t diff = key_words[0] ^ word) {
        best_so_far.record(p, 1 + (std::countl_zero(diff) >> 3));
        go_right = key_words[0] > word;
      } else {
        int i;
        compare_rest(key_words, p, i, go_right);
        best_so_far.record(p, i);
        if (i == look_ahead) break;
      }

      const int next = static_cast<int>(pick(go_right, right_child, left_child));
      if (next == nil) {
        attach(p, go_right ? right : left, r);
        best_so_far.result(match_position, match_length);
        return;
      }
      p = next;
      word = pick(go_right, right_word, left_word);
      children = pick(go_right, right_links, left_links);
    }
    best_so_far.result(match_position, match_length);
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
    const int l = link(p, left);
    const int rr = link(p, right);
    int q;
    if (l != nil && rr != nil) {
      q = l;
      if (link(q, right) != nil) {
        // The in-order predecessor of p: the last right child below p's left child.
        do q = link(q, right);
        while (link(q, right) != nil);
        link(parent_[q], right) = link(q, left);
        parent_[link(q, left)] = parent_[q];
        link(q, left) = static_cast<std::uint16_t>(l);
        parent_[l] = static_cast<std::uint16_t>(q);
      }
      link(q, right) = static_cast<std::uint16_t>(rr);
      parent_[rr] = static_cast<std::uint16_t>(q);
    } else {
      // At most one child: it takes p's place (nil when p has none). Which one is as good as
      // random, so it is picked without a branch.
      q = pick(rr == nil, l, rr);
    }
    parent_[q] = parent_[p];
    replace_link(p, q);
    parent_[p] = nil;
  }

  // A node's tree is named by its first byte, ring[p]: a slot is written only after its node
  // has left its tree. The trees never touch each other, so each one's insertions and
  // deletions, and the matches they find, depend on the ring and that tree's own nodes alone.
  using tree_set = std::array<bool, 256>;

  // How many nodes each of the 256 trees holds.
  void count_nodes(std::array<int, 256>& counts) const noexcept {
    counts.fill(0);
    for (int p = 0; p < ring_size; ++p)
      if (parent_[p] != nil) ++counts[ring[p]];
  }

  // Of the trees marked in `trees`, leaves marked those that differ between the two: another
  // set of nodes, or other links between them. Every marked tree differs where the rings do.
  // Returns how many are left marked.
  int mark_differing_trees(const match_tree& other, tree_set& trees) const noexcept {
    if (std::memcmp(ring, other.ring, sizeof ring) == 0) {
      tree_set differ{};
      for (int c = 0; c < 256; ++c)
        differ[c] = trees[c] && links_of(static_cast<std::size_t>(root_base + c)) !=
                                    other.links_of(static_cast<std::size_t>(root_base + c));
      for (int p = 0; p < ring_size; ++p) {
        const int c = ring[p];
        if (!trees[c] || differ[c]) continue;
        if (parent_[p] != other.parent_[p] ||
            (parent_[p] != nil &&
             links_of(static_cast<std::size_t>(p)) != other.links_of(static_cast<std::size_t>(p))))
          differ[c] = true;
      }
      trees = differ;
    }
    int marked = 0;
    for (const bool t : trees) marked += t ? 1 : 0;
    return marked;
  }

  bool same_ring(const match_tree& other) const noexcept {
    return std::memcmp(ring, other.ring, sizeof ring) == 0;
  }

  // Empties every tree not marked in `trees`: their nodes are out of every tree from here on.
  void keep_only(const tree_set& trees) noexcept {
    for (int c = 0; c < 256; ++c)
      if (!trees[c]) link(root_base + c, left) = link(root_base + c, right) = nil;
    for (int p = 0; p < ring_size; ++p)
      if (!trees[ring[p]]) parent_[p] = nil;
  }

  // Takes the trees marked in `trees` from other, whose ring must be this one's.
  void take_trees(const match_tree& other, const tree_set& trees) noexcept {
    for (int c = 0; c < 256; ++c)
      if (trees[c]) {
        link(root_base + c, left) = other.links_[2 * (root_base + c) + left];
        link(root_base + c, right) = other.links_[2 * (root_base + c) + right];
      }
    for (int p = 0; p < ring_size; ++p)
      if (trees[ring[p]]) {
        parent_[p] = other.parent_[p];
        link(p, left) = other.links_[2 * p + left];
        link(p, right) = other.links_[2 * p + right];
      }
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

  // Either value, as a conditional move: the condition is as good as random, and a move costs
  // the chain one step where a mask costs it three. The compiler left to itself turns the
  // choice into a branch, so on x86-64 the move is spelled out.
  template <class T>
  static T pick(bool take_first, T first, T second) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    __asm__("test %b1, %b1\n\tcmovnz %2, %0" : "+r"(second) : "q"(take_first), "r"(first) : "cc");
    return second;
#else
    const T mask = T(0) - T(take_first);
    return second ^ ((first ^ second) & mask);
#endif
  }

  // Both links of node c in one load: the left one in the low half, the right one above.
  std::uint32_t links_of(std::size_t c) const noexcept {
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

  // In p's parent, the link that pointed to p now points to q. Which side that is, is as good
  // as random: the side is an index rather than a branch.
  void replace_link(int p, int q) noexcept {
    const int up = parent_[p];
    link(up, link(up, right) == p ? right : left) = static_cast<std::uint16_t>(q);
  }

  // Eight bytes with the first one highest.
  static std::uint64_t load_word(const std::uint8_t* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }

  // The last word of r's string: its bytes up to the end of the look-ahead, first highest,
  // zeros after them. Bytes past the look-ahead never decide anything (a difference there
  // makes the common prefix the whole look-ahead, and the walk stops), so zeros serve as well
  // as the ring's bytes. The last byte of the look-ahead is the one the window loop has just
  // stored: it is loaded on its own, since a wide load over a narrow store that has not yet
  // reached the cache waits for it.
  static std::uint64_t tail_word(const std::uint8_t* key) noexcept {
    constexpr int first = 1 + 8 * (words - 1);
    std::uint64_t word = 0;
    for (int j = first; j < look_ahead; ++j)
      word |= std::uint64_t{key[j]} << (56 - 8 * (j - first));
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

  // The match kept so far on the way down from r, under the record rule.
  class best {
   public:
    // Nothing kept yet: the result is then length 0 and the position as it was (the first
    // node met always counts under the first-longest rule).
    best(int r, int position) noexcept
        : r_(r), key_(Rule == record_rule::first_longest ? position : no_key) {}

    // A node p met on the way, with a common prefix of i bytes.
    void record(int p, int i) noexcept {
      if constexpr (Rule == record_rule::first_longest) {
        // The length above sixteen bits of the value, in one number: a longer prefix is
        // better when its number is above the kept one with all value bits set.
        const int key = (i << 16) | value_of(r_, p);
        key_ = key > (key_ | 0xFFFF) ? key : key_;
      } else {
        // Longer wins, then nearer: one number that orders the candidates so, the length
        // above twelve bits of 4095 - value (the value is a distance or a distance less one,
        // distinct for every node and within 0..4095), and the largest is kept. It starts just
        // below every prefix of three bytes, so shorter ones never count.
        const int key = (i << 12) | (ring_mask - value_of(r_, p));
        key_ = key > key_ ? key : key_;
      }
    }

    void result(int& position, int& length) const noexcept {
      if constexpr (Rule == record_rule::first_longest) {
        position = key_ & 0xFFFF;
        length = key_ >> 16;
      } else if (key_ > no_key) {
        position = ring_mask - (key_ & ring_mask);
        length = key_ >> 12;
      } else {
        length = 0;
      }
    }

   private:
    static constexpr int no_key = ((match_threshold + 1) << 12) - 1;
    int r_;
    int key_;
  };
};

}  // namespace dictionary
