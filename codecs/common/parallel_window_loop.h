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
// by the job's thread from the true state, alone, one checkpoint span at a time (each once the
// worker has passed it), each until it equals the chunk's copy at a checkpoint: from there on
// the chunk's own run of that tree was on the true path. Nothing of a chunk is coded before
// this check; it cannot be skipped. Past the check, the coder takes a chunk's matches span by
// span as its worker records them.
//
// The chain. One more thread finds chunks in order, each from the true state before it, as the
// loop on one thread would: the chunks that would find from the source's start, a chunk whose
// worker has not warmed up when the coder comes to it, and the chunks that fail. A chunk fails
// where its trees are still off the true path after the job's thread has found again more
// than a budget of positions (speculation_policy): it goes on on the chain from that
// checkpoint, with the true state there. While chunks keep failing, the chunks after it (those
// already read too) go to the chain in order, with one started early now and then to see
// whether they still fail. So on a source whose trees never meet the true
// state (a period just under the ring, one byte value nearly throughout) the match finding
// runs about as fast as on one thread, with the coder beside it rather than after it, instead
// of the job's thread finding every chunk again after its worker. The workers run at a lower
// priority than the job's thread and the chain: on a busy machine the early start takes the
// cores that are left over and never slows the true path.
//
// The workers and the chain touch only the chunks they are handed: the hooks, the stream
// window, lib_error and the rest that belongs to a thread are the job's thread's alone, which
// reads the source, codes and reports.
//
// Memory is bounded whatever the source's size and the thread count: at most threads + 2 and
// never more than max_chunks_in_flight (24) chunks are read and found ahead of the coder, each
// holding its bytes (at most warm_up_positions + 2 * ring_size + chunk_positions + look-ahead),
// three bytes of match per position and a copy of the tree (under 30 KiB) per checkpoint.
// With the default geometry (coding_threads.h) that is under 7.1 MiB a chunk (its own tree
// included) on fifteen threads or more, about 170 MiB for 24 chunks, and under 180 MiB for the
// whole process with its threads (no more workers than cores, coding_threads.h), their
// stacks, the true state and the job's buffers; on fewer, the chunks are longer and fewer are
// in flight, under 160 MiB in all. memory_bound_test measures it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
  // Set by the job's thread to stop the chunk's worker early (its finding is no longer
  // wanted); the worker looks at it every slice of positions.
  std::atomic<bool> abandon{false};
  // The job's thread's own: whether the chunk is found on the chain (from the true state, no
  // check) rather than from a warm start, whether it waits for the chunk ahead of it to be
  // settled before it can be given to the chain, and whether it was started early while
  // chunks kept failing their check, to see whether they still do.
  bool on_chain = false;
  bool chain_wanted = false;
  bool probe = false;
  // For the chain: whether the finding starts from this chunk's tree (set by the job's thread
  // to the true state before its first position) or goes on from the chunk the chain found
  // before it.
  bool chain_from_tree = false;
  std::int64_t chain_from = 0;  // the first position the chain enters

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

// Returns how many positions entered.
template <class Tree>
std::int64_t enter_range_of(Tree& tree, chunk<Tree>& c, std::int64_t from, std::int64_t to,
                            const typename Tree::tree_set& trees) noexcept {
  std::int64_t entered = 0;
  for (std::int64_t t = from; t < to; ++t) {
    const int r = slide(tree, c, t);
    if (trees[tree.ring[r]]) {
      tree.insert_node(r);
      record_match(tree, c, t);
      ++entered;
    }
  }
  return entered;
}

// How many positions a worker takes between two looks at whether it is to stop.
inline constexpr std::int64_t stop_slice = 8192;

// step(a, b) over from..to - 1 in slices, as long as stopped() answers false; returns
// whether it went to the end.
template <class Stopped, class Step>
bool in_slices(std::int64_t from, std::int64_t to, Stopped& stopped, Step step) {
  for (std::int64_t a = from; a < to; a += stop_slice) {
    if (stopped()) return false;
    step(a, std::min(a + stop_slice, to));
  }
  return true;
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
// Returns false where stopped() asked it to stop on the way.
template <class Tree, class Stopped>
bool warm_up(Tree& tree, const chunk<Tree>& c, std::int64_t t0, Stopped& stopped) {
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
  return in_slices(earliest + 1, c.first, stopped, [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t u = from; u < to; ++u) {
      const int r = slide(tree, c, u);
      if (u > starts[tree.ring[r]]) tree.insert_node(r);
    }
  });
}

// A worker's part: the chunk's matches from a warm start (or from the source's start), with a copy
// of the tree at every checkpoint; publish(found_to, checkpoints) tells the coder how far it is
// after every checkpoint and every span. Stops early when stopped() says so.
template <class Tree, class Stopped, class Publish>
void find_chunk(chunk<Tree>& c, Stopped stopped, Publish publish) {
  Tree& tree = c.tree;
  c.checkpoints_taken = 0;
  if (const std::int64_t t0 = warm_start(c); t0 >= 0) {
    if (!warm_up(tree, c, t0, stopped)) return;
  } else {
    start_at_source(tree, c);
    if (c.first == 0) record_match(tree, c, 0);
    if (!in_slices(1, c.first, stopped, [&](std::int64_t from, std::int64_t to) {
          for (std::int64_t u = from; u < to; ++u) enter(tree, c, u);
        }))
      return;
  }
  const std::int64_t t = std::max<std::int64_t>(c.first, 1);
  const std::int64_t span = c.geometry.checkpoint_positions;
  for (std::int64_t at = c.first; at < c.end; at += span) {
    if (stopped()) return;
    c.checkpoints[c.checkpoints_taken++] = tree;
    publish(at, c.checkpoints_taken);
    const std::int64_t to = std::min(at + span, c.end);
    if (!in_slices(std::max(t, at), to, stopped, [&](std::int64_t from, std::int64_t until) {
          enter_range(tree, c, from, until);
        }))
      return;
    publish(to, c.checkpoints_taken);
  }
}

// The worker threads and the queue of chunks they find, and the chain: one thread more, which
// finds the chunks given to it in order, each from the true state before it.
template <class Tree>
class finder_pool {
 public:
  // As many workers as the system lets it start, up to threads; where it starts none, the
  // job's thread finds each chunk itself when it waits for it. Where the chain's thread
  // cannot be had, there is no chain (has_chain).
  explicit finder_pool(int threads) {
    try {
      workers_.reserve(static_cast<std::size_t>(threads));
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
    }
    try {
      chain_ = std::thread([this] { chain_work(); });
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
    chain_wake_.notify_all();
    for (std::thread& w : workers_) w.join();
    if (chain_.joinable()) chain_.join();
  }
  finder_pool(const finder_pool&) = delete;
  finder_pool& operator=(const finder_pool&) = delete;

  bool has_chain() const noexcept { return chain_.joinable(); }

  // Hands the chunk to a worker, to be found from a warm start.
  void submit(chunk<Tree>* c) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reset(c);
      queue_.push_back(c);
    }
    wake_.notify_one();
  }
  // Hands the chunk to the chain, behind the chunks given to it before: found from its own
  // tree where from_its_tree, else on from the tree the chain ended the chunk before with.
  // No worker may be on the chunk (see cancel).
  // The positions before `from` (within the chunk) keep the matches they have.
  void chain(chunk<Tree>* c, bool from_its_tree, std::int64_t from) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reset(c);
      c->found_to = from;
      c->chain_from = from;
      c->chain_from_tree = from_its_tree;
      chain_queue_.push_back(c);
    }
    chain_wake_.notify_one();
  }
  // Takes the chunk from the queue, or stops its worker: when it returns, no worker is on it.
  void cancel(chunk<Tree>* c) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (const auto it = std::find(queue_.begin(), queue_.end(), c); it != queue_.end()) {
      queue_.erase(it);
      return;
    }
    c->abandon.store(true, std::memory_order_relaxed);
    found_.wait(lock, [c] { return c->found; });
  }
  // Whether the chunk's worker has taken its first checkpoint (or is done), without waiting.
  bool started(chunk<Tree>* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    return c->checkpoints_ready > 0 || c->found;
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
  static void reset(chunk<Tree>* c) noexcept {
    c->found = false;
    c->found_to = c->first;
    c->checkpoints_ready = 0;
    c->abandon.store(false, std::memory_order_relaxed);
  }

  // Waits until ready() holds and returns read(), both under the lock.
  template <class Ready, class Read>
  auto wait(chunk<Tree>* c, Ready ready, Read read) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty()) {
      if (const auto it = std::find(queue_.begin(), queue_.end(), c); it != queue_.end()) {
        queue_.erase(it);
        lock.unlock();
        find_chunk(
            *c, [] { return false; }, [](std::int64_t, int) {});
        lock.lock();
        c->found_to = c->end;
        c->checkpoints_ready = c->checkpoints_taken;
        c->found = true;
      }
    }
    found_.wait(lock, ready);
    return read();
  }

  void work() {
    lower_priority();
    for (;;) {
      chunk<Tree>* c;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        c = queue_.front();
        queue_.pop_front();
      }
      find_chunk(
          *c,
          [this, c] {
            return stop_.load(std::memory_order_relaxed) ||
                   c->abandon.load(std::memory_order_relaxed);
          },
          [this, c](std::int64_t found_to, int checkpoints) {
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

  // A worker's finding is thrown away where the chunk fails its check, while the chain and the
  // job's thread are always on the true path: the workers take the cores the others leave, so
  // that on a busy machine the early start never slows the true path. The lowest priority,
  // since the scheduler shares a session's part of the machine among its threads by weight
  // (a niceness of 10 still leaves fifteen workers more than the chain). On Linux a thread's
  // niceness is its own.
  static void lower_priority() noexcept {
#if defined(__linux__)
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(now + worker_niceness, 19));
#endif
  }
  static constexpr int worker_niceness = 19;

  // The chain's thread: every position of its chunks enters from the true state, so its
  // matches are the sequential loop's and the tree after a chunk is the true one.
  // Its tree lives in the thread's frame (see run_window_loop).
  void chain_work() {
    Tree tree;
    for (;;) {
      chunk<Tree>* c;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        chain_wake_.wait(lock, [this] { return closing_ || !chain_queue_.empty(); });
        if (closing_) return;
        c = chain_queue_.front();
        chain_queue_.pop_front();
      }
      std::int64_t from = c->chain_from;
      if (c->first == 0) {
        start_at_source(tree, *c);
        record_match(tree, *c, 0);
        from = 1;
      } else if (c->chain_from_tree) {
        tree = c->tree;
      }
      const std::int64_t span = c->geometry.checkpoint_positions;
      for (std::int64_t at = from; at < c->end; at += span) {
        if (stop_.load(std::memory_order_relaxed)) return;
        const std::int64_t to = std::min(at + span, c->end);
        enter_range(tree, *c, at, to);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          c->found_to = to;
        }
        found_.notify_all();
      }
      c->tree = tree;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c->found = true;
      }
      found_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable chain_wake_;
  std::condition_variable found_;
  std::deque<chunk<Tree>*> queue_;
  std::deque<chunk<Tree>*> chain_queue_;
  bool closing_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::thread chain_;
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

// When chunks are started early. A chunk whose trees do not meet the true state soon is found
// again by the job's thread, and there the work of its worker is lost: on a source where that
// is the rule (trees of thousands of nodes whose shape hangs on a longer history than any
// warm-up: a period just under the ring, one byte value nearly throughout), starting early
// only makes the loop slower than on one thread. So the job's thread finds again only up to a
// budget of positions in a chunk; a chunk that needs more fails: it goes to the chain, and so
// does every chunk read after it, each found from the true state as the coder takes the one
// before (the coder then runs beside the finding, not after it). While chunks keep failing,
// one chunk in a while is still started early, to see whether they still do: after one
// chunk on the chain, then after two, four and so on up to max_backoff as those fail too; the
// first that passes ends it.
class speculation_policy {
 public:
  speculation_policy(bool has_chain, std::int64_t checkpoint_positions) noexcept
      : has_chain_(has_chain), span_(checkpoint_positions) {}

  // For a chunk read with a warm start: whether it goes to the chain; probe says whether it
  // is one started early to see whether chunks still fail.
  bool to_chain(bool& probe) noexcept {
    probe = false;
    if (!failing_) return false;
    if (chain_left_ > 0) {
      --chain_left_;
      return true;
    }
    probe = true;
    chain_left_ = backoff_;
    return false;
  }
  // How many positions the job's thread may find again in a chunk before it fails (a chunk
  // fails at a checkpoint where a tree is still off the true path past the budget). The same
  // for a chunk started to see whether chunks still fail: what was found again is kept, as
  // the chain goes on from there, and text often needs a few thousand positions.
  std::int64_t budget() const noexcept { return has_chain_ ? 4 * span_ : no_end; }
  void passed(bool probe) noexcept {
    if (probe) {
      failing_ = false;
      backoff_ = 1;
    }
  }
  void failed(bool probe) noexcept {
    if (failing_ && probe) backoff_ = std::min(2 * backoff_, max_backoff);
    failing_ = true;
    chain_left_ = backoff_;
  }

 private:
  static constexpr int max_backoff = 16;
  bool has_chain_;
  std::int64_t span_;
  bool failing_ = false;
  int chain_left_ = 0;
  int backoff_ = 1;
};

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
  finder_pool<Tree> pool(coding::finder_workers(threads));
  speculation_policy policy(pool.has_chain(), geometry.checkpoint_positions);

  std::int64_t filled = 0;  // chunks read so far
  std::int64_t coded = 0;   // chunks coded so far
  bool source_done = false;
  std::int64_t t = 0;  // the next position the parse takes an item at
  const auto chunk_at = [&](std::int64_t index) -> chunk_type& {
    return *chunks[static_cast<std::size_t>(index % slots)];
  };
  // Gives the chunk to the chain: from the true state where every chunk before it is settled
  // (truth is the state after them), else on from the chunk before it, which the chain has.
  const auto to_chain = [&](chunk_type& c, bool from_truth) {
    if (from_truth) c.tree = *truth;
    pool.chain(&c, from_truth, c.first);
    c.on_chain = true;
    c.chain_wanted = false;
  };
  // Chunks after the one coded that wait for it to be settled go to the chain, up to the
  // first one that does not.
  const auto chain_the_waiting = [&] {
    for (std::int64_t i = coded + 1; i < filled && chunk_at(i).chain_wanted; ++i)
      to_chain(chunk_at(i), i == coded + 1);
  };
  for (;;) {
    while (!source_done && filled - coded < slots) {
      if (std::ssize(chunks) <= filled % slots) add_chunk();
      chunk_type& c = chunk_at(filled);
      const chunk_type* prev = filled == 0 ? nullptr : &chunk_at(filled - 1);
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
      c.on_chain = c.chain_wanted = c.probe = false;
      // A chunk that finds from the source's start is on the true path: the chain finds it
      // in turn, where a worker would find again every position before it.
      if (pool.has_chain() && (warm_start(c) < 0 || policy.to_chain(c.probe))) {
        if (filled == coded || prev->on_chain)
          to_chain(c, filled == coded);
        else
          c.chain_wanted = true;
      } else {
        pool.submit(&c);
      }
      ++filled;
    }
    if (coded == filled) return;

    chunk_type& c = chunk_at(coded);
    // A chunk whose worker has not yet warmed up goes to the chain, which finds it sooner.
    if (!c.on_chain && !c.chain_wanted && pool.has_chain() && !pool.started(&c)) {
      pool.cancel(&c);
      c.chain_wanted = true;
    }
    if (c.chain_wanted) to_chain(c, true);
    // The chunk's own matches hold where the tree of their first byte was on the true path;
    // the others are found again from the true state, each span once the worker has passed
    // it. A chunk that finds from the source's start is on the true path throughout.
    typename Tree::tree_set off_path;  // the trees not yet on the true path
    off_path.fill(true);
    int off_path_count = 0;
    bool failed = false;
    int failed_at = 0;                // the checkpoint where it failed
    std::int64_t recorded = c.first;  // the positions up to here may be coded
    std::int64_t entered_again = 0;
    if (!c.on_chain && warm_start(c) >= 0) {
      const std::int64_t budget = policy.budget();
      for (int k = 0;; ++k) {
        if (k >= pool.wait_checkpoint(&c, k)) break;  // found again to its end
        off_path_count = truth->mark_differing_trees(c.checkpoints[k], off_path);
        if (off_path_count == 0) break;
        if (entered_again > budget && c.checkpoints[k].same_ring(*truth)) {
          failed = true;
          failed_at = k;
          break;
        }
        // From here on the true state holds the trees found again alone. Their matches are
        // written over the chunk's own once its worker has passed them.
        truth->keep_only(off_path);
        const std::int64_t from = c.first + k * geometry.checkpoint_positions;
        const std::int64_t to = std::min(from + geometry.checkpoint_positions, c.end);
        pool.wait_position(&c, to - 1);
        entered_again += enter_range_of(*truth, c, from, to, off_path);
        recorded = to;
      }
    }
    if (failed) {
      // The chunk goes to the chain from the checkpoint where it failed, with the true state
      // there (the trees found again and the chunk's own). The chunks read after it go as if
      // they were read now: to the chain, in order, but for one now and then that stays
      // started early to see whether chunks still fail.
      pool.cancel(&c);
      c.tree = c.checkpoints[failed_at];
      c.tree.take_trees(*truth, off_path);
      pool.chain(&c, true, c.first + failed_at * geometry.checkpoint_positions);
      c.on_chain = true;
      policy.failed(c.probe);
      bool after_chain = true;  // whether the chunk before the next one is on the chain
      for (std::int64_t i = coded + 1; i < filled; ++i) {
        chunk_type& d = chunk_at(i);
        if (d.on_chain) {
          after_chain = true;
          continue;
        }
        bool probe = false;
        if (policy.to_chain(probe)) {
          if (!d.chain_wanted) pool.cancel(&d);
          d.probe = false;
          if (after_chain)
            to_chain(d, false);
          else
            d.chain_wanted = true;
        } else {
          if (d.chain_wanted) {
            d.chain_wanted = false;
            pool.submit(&d);
          }
          d.probe = true;
        }
        after_chain = d.on_chain;
      }
    } else if (!c.on_chain) {
      policy.passed(c.probe);
    }

    // The true state after the chunk: its own trees, but those found again to its end (or the
    // chain's).
    bool settled = false;
    const auto settle = [&] {
      pool.wait_found(&c);
      if (c.on_chain) {
        *truth = c.tree;
      } else if (off_path_count < 256) {
        if (off_path_count > 0) c.tree.take_trees(*truth, off_path);
        *truth = c.tree;
      }
      settled = true;
    };
    // Chunks waiting for this one to be settled start on the chain before it is coded.
    if (!c.on_chain && coded + 1 < filled && chunk_at(coded + 1).chain_wanted) {
      settle();
      chain_the_waiting();
    }

    // Coded as the worker goes.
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
    if (!settled) settle();
    ++coded;
  }
}

}  // namespace dictionary
