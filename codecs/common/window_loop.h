// The encoder side of the sliding window shared by LZSS, LZARI and LZHUF: the loop that slides
// the window over the source, keeps the match tree up to date and hands each step to the codec.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec_io/hooks.h"
#include "codecs/common/coding_threads.h"
#include "codecs/common/match_tree.h"
#include "codecs/common/parallel_window_loop.h"

namespace dictionary {

// The encoder loop: slides the window over the whole source and calls emit.literal(byte) or
// emit.match(match_position, match_length) for every step. The positions before
// start_position (ring_size - look_ahead) start as spaces, the source enters at start_position.
// The source is read through read_byte while end_of_input answers 0. Nothing is emitted for an
// empty source.
template <class Tree, class Emit>
void run_window_loop_one_thread(Tree& tree, Emit& emit) {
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

// The loop on the threads the job may use (coding_threads.h): on one, the loop above over a
// tree of the job's own. The tree (about 30 KiB) lives in the caller's frame, where the loop
// reaches its fields without a pointer to keep in a register.
template <class Tree, class Emit>
void run_window_loop(Emit& emit) {
  if (const int threads = coding::coding_threads(); threads > 1) {
    run_window_loop_parallel<Tree>(emit, threads);
  } else {
    Tree tree;
    run_window_loop_one_thread(tree, emit);
  }
}

}  // namespace dictionary
