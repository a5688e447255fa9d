// The 256 trees of the match tree are apart from each other: one tree can be compared, kept
// alone and taken from another instance on its own, and a state put together tree by tree from
// two instances finds exactly what the true state finds. The parallel window loop relies on it
// to find again only the trees of a chunk that started off the true path.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "codecs/common/parallel_window_loop.h"
#include "testing/corpus.h"

namespace {

using namespace dictionary;
using lzss_tree = match_tree<18, record_rule::first_longest, match_value::ring_position>;
using source_chunk = parallel_detail::chunk<lzss_tree>;

constexpr std::int64_t source_size = 300000;
constexpr std::int64_t meeting = 200000;  // where the two instances are compared
constexpr std::int64_t after = 60000;     // how far they run on from there
constexpr std::int64_t warm = 100000;     // how far ahead of meeting the late one starts

struct fixture {
  source_chunk c;
  std::unique_ptr<lzss_tree> truth = std::make_unique<lzss_tree>();
  std::unique_ptr<lzss_tree> late = std::make_unique<lzss_tree>();

  fixture() {
    c.bytes = make_corpus(corpus_kind::text, source_size);
    c.source_end = source_size;
    c.first = meeting;
    c.end = meeting + after;
    c.match_values.reset(new std::uint16_t[after]);
    c.match_lengths.reset(new std::uint8_t[after]);
    // The true state, from the source's start; the other one started empty `warm` positions
    // before, which leaves the large trees (the space's above all) in another shape.
    parallel_detail::start_at_source(*truth, c);
    for (std::int64_t t = 1; t < meeting; ++t) parallel_detail::enter(*truth, c, t);
    parallel_detail::start_warm(*late, c, meeting - warm);
    for (std::int64_t t = meeting - warm + 1; t < meeting; ++t) parallel_detail::enter(*late, c, t);
  }

  // The matches of the positions from meeting on, for one run.
  struct found {
    std::vector<std::uint16_t> values;
    std::vector<std::uint8_t> lengths;

    // Where no match counts, the value is what the last insertion left, in whatever tree:
    // the coder never reads it.
    bool same_at(const found& other, std::int64_t i) const {
      const auto at = static_cast<std::size_t>(i);
      return lengths[at] == other.lengths[at] &&
             (lengths[at] <= match_threshold || values[at] == other.values[at]);
    }
    bool same(const found& other) const {
      for (std::int64_t i = 0; i < after; ++i)
        if (!same_at(other, i)) return false;
      return true;
    }
  };
  found matches() const {
    return {{c.match_values.get(), c.match_values.get() + after},
            {c.match_lengths.get(), c.match_lengths.get() + after}};
  }
};

lzss_tree::tree_set all_trees() {
  lzss_tree::tree_set s;
  s.fill(true);
  return s;
}

TEST(MatchTreesApart, TreesOnTheTruePathFindTheTrueMatchesAndTheOthersCanBeTaken) {
  fixture f;
  lzss_tree::tree_set differ = all_trees();
  const int count = f.truth->mark_differing_trees(*f.late, differ);
  ASSERT_GT(count, 0) << "the late start met the true state: the fixture shows nothing";
  ASSERT_LT(count, 64) << "the late start is off the true path in nearly every tree";
  ASSERT_TRUE(differ[' ']);

  parallel_detail::enter_range(*f.truth, f.c, meeting, meeting + after);
  const auto true_matches = f.matches();

  // The late state runs on: its matches agree wherever the tree was found the same.
  auto late = std::make_unique<lzss_tree>(*f.late);
  parallel_detail::enter_range(*late, f.c, meeting, meeting + after);
  const auto late_matches = f.matches();
  int agreeing = 0;
  for (std::int64_t i = 0; i < after; ++i) {
    if (differ[f.c.byte_at(meeting + i)]) continue;
    ASSERT_TRUE(late_matches.same_at(true_matches, i)) << i;
    ++agreeing;
  }
  EXPECT_GT(agreeing, after / 20);

  // With the differing trees taken from the true state, everything agrees.
  auto mixed = std::make_unique<lzss_tree>(*f.late);
  auto truth_at_meeting = std::make_unique<lzss_tree>();
  parallel_detail::start_at_source(*truth_at_meeting, f.c);
  for (std::int64_t t = 1; t < meeting; ++t) parallel_detail::enter(*truth_at_meeting, f.c, t);
  mixed->take_trees(*truth_at_meeting, differ);
  lzss_tree::tree_set every = all_trees();
  EXPECT_EQ(truth_at_meeting->mark_differing_trees(*mixed, every), 0);
  parallel_detail::enter_range(*mixed, f.c, meeting, meeting + after);
  EXPECT_TRUE(f.matches().same(true_matches));
  every = all_trees();
  EXPECT_EQ(f.truth->mark_differing_trees(*mixed, every), 0);
}

TEST(MatchTreesApart, TreesKeptAloneRunOnAsInTheWholeState) {
  fixture f;
  lzss_tree::tree_set differ = all_trees();
  ASSERT_GT(f.truth->mark_differing_trees(*f.late, differ), 0);

  auto alone = std::make_unique<lzss_tree>(*f.truth);
  alone->keep_only(differ);
  parallel_detail::enter_range_of(*alone, f.c, meeting, meeting + after, differ);
  const auto alone_matches = f.matches();
  parallel_detail::enter_range(*f.truth, f.c, meeting, meeting + after);
  const auto true_matches = f.matches();
  for (std::int64_t i = 0; i < after; ++i) {
    if (!differ[f.c.byte_at(meeting + i)]) continue;
    ASSERT_TRUE(alone_matches.same_at(true_matches, i)) << i;
  }
  lzss_tree::tree_set kept = differ;
  EXPECT_EQ(f.truth->mark_differing_trees(*alone, kept), 0);
  // The trees it no longer holds are all empty there, so they differ from the true ones.
  lzss_tree::tree_set dropped;
  for (int b = 0; b < 256; ++b) dropped[b] = !differ[b];
  std::array<int, 256> nodes;
  f.truth->count_nodes(nodes);
  int dropped_with_nodes = 0;
  for (int b = 0; b < 256; ++b) dropped_with_nodes += dropped[b] && nodes[b] > 0 ? 1 : 0;
  EXPECT_EQ(f.truth->mark_differing_trees(*alone, dropped), dropped_with_nodes);
}

}  // namespace
