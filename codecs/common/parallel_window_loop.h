// The encoder's window loop on several threads, with exactly the output of the loop on one
// (window_loop.h): the match finding runs on worker threads, chunk by chunk, while the thread
// of the job reads the source through the hooks and hands every item to the coder in order.
//
// Why this is exact. Every position of the source enters the match tree once, in order,
// whatever the parse, and the match found there is a function of the ring and the state of
// one of the 256 trees, the one of its first byte; the trees never touch each other. A chunk
// cannot know the true state at its first position before the chunk ahead of it is done, so it
// starts from empty trees over the real bytes ahead of it, each tree as far ahead as its size
// asks (warm_up, within warm_up_positions), which usually brings every tree to the true state
// by the chunk's first position, and copies its state at every checkpoint on the way through
// the chunk. When the chunk ahead is done, its final state (the true one) is compared, tree by
// tree, with the copy at the chunk's first position. The trees that differ are found again
// by the job's thread from the true state, alone, one checkpoint span at a time, each until it
// equals the chunk's copy at a checkpoint: from there on the chunk's own run of that tree was
// on the true path. Nothing of a chunk is coded before this check; it cannot be skipped. A
// chunk close enough to the source's start finds from it, on the true path throughout. Past
// the check, the coder takes a chunk's matches span by span as its worker records them. In the
// worst case (no tree ever meets the true state) this is the sequential loop plus the work of
// the workers.
//
// The workers touch only the chunks they are handed: the hooks, the stream window, lib_error
// and the rest that belongs to a thread are the job's thread's alone, which reads the source,
// codes and reports.
//
// Memory is bounded whatever the source's size and the thread count: at most threads + 2 and
// never more than max_chunks_in_flight (24) chunks are read and found ahead of the coder, each
// holding its bytes (at most warm_up_positions + 2 * ring_size + chunk_positions + look-ahead),
// three bytes of match per position and a copy of the tree (under 30 KiB) per checkpoint.
// With the default geometry (coding_threads.h) that is under 7.5 MiB a chunk on fifteen
// threads or more, so under 180 MiB in all; on fewer, the chunks are longer and fewer are in
// flight, under 160 MiB in all.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/common/coding_threads.h"
#include "codecs/common/match_tree.h"

namespace dictionary {

using coding::max_chunks_in_flight;

namespace parallel_detail {

constexpr std::int64_t no_end = std::numeric_limits<std::int64_t>::max();

// One chunk of positions [first, end), with the bytes from base on that its finding needs.
template <class Tree>
struct chunk {
  coding::chunk_geometry geometry;
  std::int64_t first = 0;
  std::int64_t end = 0;
  // The source's length where it is known to end within this chunk's reach, else no_end.
  std::int64_t source_end = no_end;
  std::int64_t base = 0;
  std::vector<std::uint8_t> bytes;
  // Per position from first on: the match value and length the tree found there. Left
  // uninitialised when made, so that each page is first touched by the worker that fills it.
  std::unique_ptr<std::uint16_t[]> match_values;
  std::unique_ptr<std::uint8_t[]> match_lengths;
  Tree tree;  // after the chunk's last position
  // The tree before positions first, first + checkpoint_positions, ...
  std::unique_ptr<Tree[]> checkpoints;
  int checkpoints_taken = 0;  // the finder's own count
  // What the finder has published so far, guarded by the pool's mutex: the checkpoints taken,
  // the positions whose matches are recorded (first .. found_to - 1), whether it is done.
  int checkpoints_ready = 0;
  std::int64_t found_to = 0;
  bool found = false;

  std::uint8_t byte_at(std::int64_t position) const noexcept {
    return bytes[static_cast<std::size_t>(position - base)];
  }
};

// The step before position t (t >= 1) enters: the oldest position leaves, the byte that ends
// t's look-ahead enters the ring (none once the source is used up). Returns t's ring position.
template <class Tree>
inline int slide(Tree& tree, const chunk<Tree>& c, std::int64_t t) noexcept {
  constexpr int f = Tree::look_ahead;
  const int s = static_cast<int>((t - 1) & ring_mask);
  tree.delete_node(s);
  if (const std::int64_t d = t + f - 1; d < c.source_end) {
    const std::uint8_t byte = c.byte_at(d);
    tree.ring[s] = byte;
    if (s < f - 1) tree.ring[s + ring_size] = byte;
  }
  return static_cast<int>((Tree::start_position + t) & ring_mask);
}

// The step that enters position t (t >= 1) into its tree.
template <class Tree>
inline void enter(Tree& tree, const chunk<Tree>& c, std::int64_t t) noexcept {
  tree.insert_node(slide(tree, c, t));
}

template <class Tree>
inline void record_match(const Tree& tree, chunk<Tree>& c, std::int64_t t) noexcept {
  const auto i = static_cast<std::size_t>(t - c.first);
  c.match_values[i] = static_cast<std::uint16_t>(tree.match_position);
  c.match_lengths[i] = static_cast<std::uint8_t>(tree.match_length);
}

// Positions from..to - 1 of the chunk, their matches recorded.
template <class Tree>
void enter_range(Tree& tree, chunk<Tree>& c, std::int64_t from, std::int64_t to) noexcept {
  for (std::int64_t t = from; t < to; ++t) {
    enter(tree, c, t);
    record_match(tree, c, t);
  }
}

// Positions from..to - 1 for the trees marked in `trees` alone, which are all the tree holds:
// a position enters only if its first byte names one of them, and only its match is recorded.
// A node of another tree is never in this one, so the oldest position leaves unasked.
template <class Tree>
void enter_range_of(Tree& tree, chunk<Tree>& c, std::int64_t from, std::int64_t to,
                    const typename Tree::tree_set& trees) noexcept {
  for (std::int64_t t = from; t < to; ++t) {
    const int r = slide(tree, c, t);
    if (trees[tree.ring[r]]) {
      tree.insert_node(r);
      record_match(tree, c, t);
    }
  }
}

// The tree as the loop on one thread has it before its first step, position 0 entered.
template <class Tree>
void start_at_source(Tree& tree, chunk<Tree>& c) noexcept {
  constexpr int f = Tree::look_ahead;
  constexpr int r = Tree::start_position;
  tree.clear_ring();
  tree.init_tree();
  std::memset(tree.ring, space_byte, r);
  const int len = static_cast<int>(std::min<std::int64_t>(f, c.source_end));
  for (int i = 0; i < len; ++i) tree.ring[r + i] = c.byte_at(i);
  for (int i = 1; i <= f; ++i) tree.insert_node(r - i);
  tree.insert_node(r);
}

// Where chunk c's warm start begins: warm_up_positions before its first position, or -1 where
// that is so close to the source's start that the finding starts there, from the true state.
template <class Tree>
std::int64_t warm_start(const chunk<Tree>& c) noexcept {
  const std::int64_t t0 = c.first - c.geometry.warm_up_positions;
  return t0 >= 2 * ring_size ? t0 : -1;
}

// An empty tree over the ring as it stands after step t0 (t0 >= ring_size): every slot then
// holds the last source byte written to it, and the mirror repeats the ring's first bytes.
template <class Tree>
void start_warm(Tree& tree, const chunk<Tree>& c, std::int64_t t0) noexcept {
  constexpr int f = Tree::look_ahead;
  tree.clear_ring();
  tree.init_tree();
  for (std::int64_t d = t0 + f - ring_size; d < t0 + f; ++d)
    tree.ring[(Tree::start_position + d) & ring_mask] = c.byte_at(d);
  std::memcpy(tree.ring + ring_size, tree.ring, f - 1);
}

// How far ahead of a chunk each tree starts, per node it holds there. A tree started empty
// meets the true tree after a number of positions that grows with its size: on text, about
// 1,500 to 1,900 positions a node for the large trees (the one of the space, some 800 nodes,
// after about 1.5 M), fewer for the small ones and on binary. A tree starts early in
// proportion, so that nearly every chunk's trees are all on the true path by its first
// position, while the warm-up costs each position only in the trees it enters: on text about
// 0.7 M positions' work a chunk, where starting every tree as early as the largest needs costs
// 1.6 M. A tree that is still off the true path is found again, alone, by the job's thread.
inline constexpr std::int64_t warm_up_positions_per_node = 2000;

// Brings the chunk's tree from empty, over the bytes from t0 on, to the state before its first
// position, each tree starting as early as its size at the chunk's start asks, within the
// warm-up. The sizes come from a short run of two rings over the bytes just ahead of the chunk,
// after which every tree holds the nodes of the true one (in another shape).
template <class Tree>
void warm_up(Tree& tree, const chunk<Tree>& c, std::int64_t t0) noexcept {
  const std::int64_t shortest = std::min<std::int64_t>(2 * ring_size, c.first - t0);
  const std::int64_t probe = c.first - shortest;
  start_warm(tree, c, probe);
  for (std::int64_t u = probe + 1; u < c.first; ++u) enter(tree, c, u);
  std::array<int, 256> nodes;
  tree.count_nodes(nodes);
  // Tree b takes the positions after starts[b].
  std::array<std::int64_t, 256> starts;
  std::int64_t earliest = c.first;
  for (int b = 0; b < 256; ++b) {
    const std::int64_t ahead =
        std::clamp(warm_up_positions_per_node * nodes[b], shortest, c.first - t0);
    starts[b] = c.first - ahead;
    earliest = std::min(earliest, starts[b]);
  }
  start_warm(tree, c, earliest);
  // A tree that has not started holds no node, so the oldest position leaves unasked.
  for (std::int64_t u = earliest + 1; u < c.first; ++u) {
    const int r = slide(tree, c, u);
    if (u > starts[tree.ring[r]]) tree.insert_node(r);
  }
}

// A worker's part: the chunk's matches from a warm start (or from the source's start), with a copy
// of the tree at every checkpoint; publish(found_to, checkpoints) tells the coder how far it is
// after every checkpoint and every span. Stops early when asked to.
template <class Tree, class Publish>
void find_chunk(chunk<Tree>& c, const std::atomic<bool>& stop, Publish publish) {
  Tree& tree = c.tree;
  if (const std::int64_t t0 = warm_start(c); t0 >= 0) {
    warm_up(tree, c, t0);
  } else {
    start_at_source(tree, c);
    if (c.first == 0) record_match(tree, c, 0);
    for (std::int64_t u = 1; u < c.first; ++u) enter(tree, c, u);
  }
  const std::int64_t t = std::max<std::int64_t>(c.first, 1);
  c.checkpoints_taken = 0;
  const std::int64_t span = c.geometry.checkpoint_positions;
  for (std::int64_t at = c.first; at < c.end; at += span) {
    if (stop.load(std::memory_order_relaxed)) return;
    c.checkpoints[c.checkpoints_taken++] = tree;
    publish(at, c.checkpoints_taken);
    const std::int64_t to = std::min(at + span, c.end);
    enter_range(tree, c, std::max(t, at), to);
    publish(to, c.checkpoints_taken);
  }
}

// The worker threads and the queue of chunks they find.
template <class Tree>
class finder_pool {
 public:
  // As many workers as the system lets it start, up to threads; where it starts none, the
  // job's thread finds each chunk itself when it waits for it.
  explicit finder_pool(int threads) {
    try {
      workers_.reserve(static_cast<std::size_t>(threads));
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
    }
  }
  ~finder_pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    stop_.store(true, std::memory_order_relaxed);
    wake_.notify_all();
    for (std::thread& w : workers_) w.join();
  }
  finder_pool(const finder_pool&) = delete;
  finder_pool& operator=(const finder_pool&) = delete;

  void submit(chunk<Tree>* c) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->found = false;
      c->found_to = c->first;
      c->checkpoints_ready = 0;
      queue_.push_back(c);
    }
    wake_.notify_one();
  }
  // Waits until the chunk's finder is done.
  void wait_found(chunk<Tree>* c) {
    wait(
        c, [c] { return c->found; }, [] { return 0; });
  }
  // Waits until checkpoint k of the chunk has been taken, or its finder is done; returns the
  // number of checkpoints taken.
  int wait_checkpoint(chunk<Tree>* c, int k) {
    return wait(
        c, [c, k] { return c->checkpoints_ready > k || c->found; },
        [c] { return c->checkpoints_ready; });
  }
  // Waits until the match at position t has been recorded; returns the end of the positions
  // recorded.
  std::int64_t wait_position(chunk<Tree>* c, std::int64_t t) {
    return wait(
        c, [c, t] { return c->found_to > t || c->found; }, [c] { return c->found_to; });
  }

 private:
  // Waits until ready() holds and returns read(), both under the lock.
  template <class Ready, class Read>
  auto wait(chunk<Tree>* c, Ready ready, Read read) {
    if (workers_.empty() && !c->found) {
      queue_.pop_front();
      find_chunk(*c, stop_, [](std::int64_t, int) {});
      c->found_to = c->end;
      c->checkpoints_ready = c->checkpoints_taken;
      c->found = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    found_.wait(lock, ready);
    return read();
  }

  void work() {
    for (;;) {
      chunk<Tree>* c;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        c = queue_.front();
        queue_.pop_front();
      }
      find_chunk(*c, stop_, [this, c](std::int64_t found_to, int checkpoints) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          c->found_to = found_to;
          c->checkpoints_ready = checkpoints;
        }
        found_.notify_all();
      });
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c->found = true;
      }
      found_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable found_;
  std::deque<chunk<Tree>*> queue_;
  bool closing_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// Reads source bytes until the chunk's bytes reach global position `to` or the source ends.
template <class Tree>
void read_into(chunk<Tree>& c, std::int64_t to) {
  std::int64_t have = c.base + static_cast<std::int64_t>(c.bytes.size());
  while (have < to) {
    const std::span<const std::uint8_t> block = source_block();
    if (!block.empty()) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::int64_t>(to - have, std::ssize(block)));
      c.bytes.insert(c.bytes.end(), block.data(), block.data() + n);
      source_used(n);
      have += static_cast<std::int64_t>(n);
      continue;
    }
    if (end_of_input()) return;
    c.bytes.push_back(read_byte());
    ++have;
  }
}

// Fills chunk c, the one after prev (null for the first chunk), from the source; false when
// the source has no byte for it.
template <class Tree>
bool fill_chunk(chunk<Tree>& c, const chunk<Tree>* prev) {
  constexpr int f = Tree::look_ahead;
  c.first = prev ? prev->end : 0;
  const std::int64_t t0 = warm_start(c);
  c.base = t0 < 0 ? 0 : t0 - ring_size;
  c.bytes.clear();
  if (prev) {
    const std::int64_t prev_top = prev->base + std::ssize(prev->bytes);
    c.bytes.insert(c.bytes.end(), prev->bytes.begin() + (c.base - prev->base),
                   prev->bytes.begin() + (prev_top - prev->base));
  }
  // One byte past the look-ahead of the chunk's last position tells whether a chunk follows
  // that has a whole look-ahead before its first position.
  const std::int64_t positions = c.geometry.chunk_positions;
  const std::int64_t reach = c.first + positions + f;
  read_into(c, reach);
  const std::int64_t top = c.base + std::ssize(c.bytes);
  if (top < reach || end_of_input()) {
    c.source_end = top;
    if (top <= c.first) return false;
    c.end = top < reach ? top : c.first + positions;
  } else {
    c.source_end = no_end;
    c.end = c.first + positions;
  }
  return true;
}

}  // namespace parallel_detail

// The loop of window_loop.h with its match finding on `threads` workers: the same calls to
// emit, in the same order, for every source.
// Kept out of line, so that the loop on one thread is compiled as it is on its own.
template <class Tree, class Emit>
[[gnu::noinline]] void run_window_loop_parallel(Emit& emit, int threads) {
  using namespace parallel_detail;
  using chunk_type = chunk<Tree>;
  const int slots = std::clamp(threads + 2, 2, max_chunks_in_flight);
  const coding::chunk_geometry geometry = coding::window_chunk_geometry(threads);
  // The last chunk may run up to a look-ahead past a whole chunk: one checkpoint more.
  const auto checkpoint_count =
      static_cast<std::size_t>(geometry.chunk_positions / geometry.checkpoint_positions + 1);

  // Chunks are made as the source needs them, so that a small source costs little.
  std::vector<std::unique_ptr<chunk_type>> chunks;
  chunks.reserve(static_cast<std::size_t>(slots));
  std::unique_ptr<Tree> truth;
  const auto add_chunk = [&] {
    try {
      if (!truth) truth = std::make_unique<Tree>();
      auto c = std::make_unique<chunk_type>();
      c->geometry = geometry;
      // The most a chunk holds: a chunk that finds from the source's start begins its
      // finding less than two rings past the warm-up, and the last one runs a look-ahead on.
      c->bytes.reserve(static_cast<std::size_t>(geometry.chunk_positions +
                                                geometry.warm_up_positions + 2 * ring_size +
                                                Tree::look_ahead));
      const auto positions = static_cast<std::size_t>(geometry.chunk_positions + Tree::look_ahead);
      c->match_values.reset(new std::uint16_t[positions]);
      c->match_lengths.reset(new std::uint8_t[positions]);
      c->checkpoints = std::make_unique<Tree[]>(checkpoint_count);
      chunks.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
      lib_error("Memory allocation for the match finders failed", "run_window_loop_parallel()",
                lib_error_code::no_memory);
    }
  };
  // Declared after the chunks, so that its workers have stopped before the chunks go.
  finder_pool<Tree> pool(threads);

  std::int64_t filled = 0;  // chunks read so far
  std::int64_t coded = 0;   // chunks coded so far
  bool source_done = false;
  std::int64_t t = 0;  // the next position the parse takes an item at
  for (;;) {
    while (!source_done && filled - coded < slots) {
      if (std::ssize(chunks) <= filled % slots) add_chunk();
      chunk_type& c = *chunks[static_cast<std::size_t>(filled % slots)];
      const chunk_type* prev =
          filled == 0 ? nullptr : chunks[static_cast<std::size_t>((filled - 1) % slots)].get();
      bool filled_one;
      try {
        filled_one = fill_chunk(c, prev);
      } catch (const std::bad_alloc&) {
        lib_error("Memory allocation for the match finders failed", "run_window_loop_parallel()",
                  lib_error_code::no_memory);
      }
      if (!filled_one) {
        source_done = true;
        break;
      }
      if (c.source_end != no_end && c.end == c.source_end) source_done = true;
      pool.submit(&c);
      ++filled;
    }
    if (coded == filled) return;

    chunk_type& c = *chunks[static_cast<std::size_t>(coded % slots)];
    // The chunk's own matches hold where the tree of their first byte was on the true path;
    // the others are found again from the true state. A chunk that finds from the source's
    // start is on the true path throughout.
    typename Tree::tree_set off_path;  // the trees not yet on the true path
    off_path.fill(true);
    int off_path_count = 0;
    bool found_again = false;
    if (warm_start(c) >= 0) {
      for (int k = 0;; ++k) {
        if (k >= pool.wait_checkpoint(&c, k)) break;  // found again to its end
        off_path_count = truth->mark_differing_trees(c.checkpoints[k], off_path);
        if (off_path_count == 0) break;
        // From here on the true state holds the trees found again alone. Their matches are
        // written over the chunk's own once its worker is done with them.
        truth->keep_only(off_path);
        if (!found_again) pool.wait_found(&c);
        found_again = true;
        const std::int64_t from = c.first + k * geometry.checkpoint_positions;
        enter_range_of(*truth, c, from, std::min(from + geometry.checkpoint_positions, c.end),
                       off_path);
      }
    }
    const std::int64_t valid_from = found_again ? c.end : c.first;

    // Coded as the worker goes.
    std::int64_t recorded = valid_from;
    while (t < c.end) {
      if (t >= recorded) recorded = pool.wait_position(&c, t);
      const auto i = static_cast<std::size_t>(t - c.first);
      std::int64_t length = c.match_lengths[i];
      if (length > c.source_end - t) length = c.source_end - t;
      if (length <= match_threshold) {
        emit.literal(c.byte_at(t));
        ++t;
      } else {
        emit.match(c.match_values[i], static_cast<int>(length));
        t += length;
      }
    }
    pool.wait_found(&c);
    // The true state after the chunk: its own trees, but those found again to its end.
    if (off_path_count < 256) {
      if (off_path_count > 0) c.tree.take_trees(*truth, off_path);
      *truth = c.tree;
    }
    ++coded;
  }
}

}  // namespace dictionary
