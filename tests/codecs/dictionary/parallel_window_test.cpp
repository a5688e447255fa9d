// The window coders on several threads write exactly what they write on one: for every thread
// count from 1 to 16, on the corpus and on sources built so that a tree started early does not
// reach the true state by a chunk's first position (one byte repeated, a period just longer
// than the ring, binary with one dominant byte), with chunks small enough that a small source
// crosses many chunk edges and checkpoints, and with no warm-up at all, so that nearly every
// chunk has to be found again from the true state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/common/coding_threads.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

class ParallelWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    coding::set_coding_threads(1);
    coding::reset_window_chunk_geometry();
  }
};

// Small chunks: 16 KiB with a copy of the tree every 2 KiB.
coding::chunk_geometry small_chunks(std::int64_t warm_up) {
  coding::chunk_geometry g;
  g.chunk_positions = 16384;
  g.warm_up_positions = warm_up;
  g.checkpoint_positions = 2048;
  return g;
}

bytes period(std::size_t length, std::size_t size, std::uint32_t seed) {
  const bytes unit = make_corpus(corpus_kind::random, length, seed);
  bytes out;
  while (out.size() < size) out.push_back(unit[out.size() % length]);
  return out;
}

// Mostly zeros, so that one of the 256 trees holds nearly every position, with a few bytes of
// other values in between.
bytes dominant_zero(std::size_t size) {
  const bytes noise = make_corpus(corpus_kind::random, size, 7);
  bytes out(size, 0);
  for (std::size_t i = 0; i < size; ++i)
    if (noise[i] < 24) out[i] = noise[i];
  return out;
}

// Stretches of text and of a period just under the ring, one after the other: chunks that pass
// their check and chunks that fail, so that the loop goes over to the chain and back.
bytes switching(std::size_t size, std::size_t stretch) {
  const bytes text = make_corpus(corpus_kind::text, size);
  const bytes hard = period(4000, size, 5);
  bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = (i / stretch) % 2 == 0 ? text[i] : hard[i];
  return out;
}

std::vector<corpus_case> hard_sources() {
  constexpr std::size_t size = 150000;
  return {
      {"text", make_corpus(corpus_kind::text, size)},
      {"binary", make_corpus(corpus_kind::binary, size)},
      {"random", make_corpus(corpus_kind::random, size)},
      {"runs", make_corpus(corpus_kind::runs, size)},
      {"one byte repeated", repeat(size, 0x61)},
      {"spaces, as the window starts", repeat(size, 0x20)},
      {"period of ring + 1", period(4097, size, 3)},
      {"period of ring + look-ahead + 1", period(4096 + 61, size, 4)},
      {"binary with a dominant first byte", dominant_zero(size)},
      {"text and a period of 4000, in turn", switching(size, 20000)},
  };
}

const char* const window_methods[] = {"lzss", "lzari", "lzhuf"};

memory_run encode_with(const char* alias, const bytes& source, int threads) {
  coding::set_coding_threads(threads);
  memory_run run = code_in_memory(method_by_name(alias), job_direction::encode, source);
  coding::set_coding_threads(1);
  return run;
}

void expect_same_at_every_count(const char* alias, const corpus_case& source, int max_threads) {
  const memory_run one = encode_with(alias, source.data, 1);
  ASSERT_FALSE(one.failed) << alias << ", " << source.name;
  for (int threads = 2; threads <= max_threads; ++threads) {
    const memory_run many = encode_with(alias, source.data, threads);
    ASSERT_FALSE(many.failed) << alias << ", " << source.name << ", " << threads << " threads";
    ASSERT_EQ(many.output, one.output)
        << alias << ", " << source.name << ", " << threads << " threads";
  }
}

TEST_F(ParallelWindow, SameBytesAtEveryThreadCountOnHardSources) {
  ASSERT_TRUE(coding::set_window_chunk_geometry(small_chunks(4096)));
  for (const char* alias : window_methods)
    for (const corpus_case& source : hard_sources()) expect_same_at_every_count(alias, source, 16);
}

// No warm-up: nearly every chunk is found again from the true state, and where the true state
// meets a chunk's own copy matters. A warm-up longer than a chunk: the first chunks find from
// the source's start.
TEST_F(ParallelWindow, SameBytesWhenChunksStartColdOrFromTheSource) {
  for (const std::int64_t warm_up : {std::int64_t{0}, std::int64_t{40000}}) {
    ASSERT_TRUE(coding::set_window_chunk_geometry(small_chunks(warm_up)));
    for (const char* alias : window_methods)
      for (const corpus_case& source : hard_sources()) expect_same_at_every_count(alias, source, 4);
  }
}

// A stretch whose chunks fail their check, then random bytes, whose small trees meet the true
// state within the warm-up: the loop goes over to the chain, starts a chunk early now and then to
// see whether chunks still fail, and when one passes, hands the chunks read after it to the chain
// from the true state after it, then goes back to starting them early.
TEST_F(ParallelWindow, SameBytesWhenChunksStopFailing) {
  coding::chunk_geometry g = small_chunks(65536);
  ASSERT_TRUE(coding::set_window_chunk_geometry(g));
  const corpus_case source{"a period of 4000, then random bytes",
                           period(4000, 120000, 6) + make_corpus(corpus_kind::random, 400000)};
  for (const char* alias : window_methods) expect_same_at_every_count(alias, source, 6);
}

TEST_F(ParallelWindow, SameBytesOnTheRoundTripCorpus) {
  ASSERT_TRUE(coding::set_window_chunk_geometry(small_chunks(4096)));
  for (const char* alias : window_methods)
    for (const corpus_case& source : round_trip_corpus())
      expect_same_at_every_count(alias, source, 3);
}

// Sources that end just before, at and just after a chunk edge, where the last chunk is short
// or one look-ahead long.
TEST_F(ParallelWindow, SameBytesAroundChunkEdges) {
  ASSERT_TRUE(coding::set_window_chunk_geometry(small_chunks(4096)));
  const bytes text = make_corpus(corpus_kind::text, 3 * 16384 + 200);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{17}, std::size_t{60}, std::size_t{16384 - 1},
        std::size_t{16384}, std::size_t{16384 + 1}, std::size_t{16384 + 17},
        std::size_t{16384 + 18}, std::size_t{16384 + 19}, std::size_t{16384 + 59},
        std::size_t{16384 + 60}, std::size_t{16384 + 61}, std::size_t{2 * 16384 + 18},
        std::size_t{3 * 16384 + 60}}) {
    const corpus_case source{"text of " + std::to_string(size) + " bytes",
                             bytes(text.begin(), text.begin() + static_cast<long>(size))};
    for (const char* alias : window_methods) expect_same_at_every_count(alias, source, 3);
  }
}

// The default chunks, over a source a few chunks long: on sixteen threads its third chunk is
// the first to start from a warm-up.
TEST_F(ParallelWindow, SameBytesWithTheDefaultChunks) {
  const corpus_case source{"text", make_corpus(corpus_kind::text, 3 << 20)};
  ASSERT_GT(std::int64_t{3} << 20, 2 * coding::default_chunk_geometry(16).chunk_positions);
  const memory_run one = encode_with("lzss", source.data, 1);
  const memory_run many = encode_with("lzss", source.data, 16);
  ASSERT_FALSE(many.failed);
  EXPECT_EQ(many.output, one.output);
}

TEST_F(ParallelWindow, RefusesAGeometryThatBreaksTheRules) {
  struct geometry_case {
    const char* name;
    coding::chunk_geometry geometry;
  };
  const geometry_case cases[] = {
      {"no checkpoint span", {16384, 0, 0}},
      {"checkpoints that do not divide the chunk", {16384, 0, 3000}},
      {"a negative warm-up", {16384, -1, 2048}},
      {"a chunk too long to hold", {std::int64_t{1} << 29, 0, 2048}},
      {"an empty chunk", {0, 0, 2048}},
      {"a negative chunk", {-16384, 0, 2048}},
  };
  for (const geometry_case& c : cases)
    EXPECT_FALSE(coding::set_window_chunk_geometry(c.geometry)) << c.name;
  EXPECT_TRUE(coding::set_window_chunk_geometry({16384, 65536, 2048}));
}

TEST_F(ParallelWindow, ThreadCountIsKeptWithinItsRange) {
  const struct {
    int asked;
    int kept;
  } cases[] = {{-3, 1},
               {0, 1},
               {1, 1},
               {15, 15},
               {coding::max_coding_threads, coding::max_coding_threads},
               {coding::max_coding_threads + 1, coding::max_coding_threads}};
  for (const auto& c : cases) {
    coding::set_coding_threads(c.asked);
    EXPECT_EQ(coding::coding_threads(), c.kept) << c.asked;
  }
}

}  // namespace
