// Every encoder and decoder run with the hooks lending windows of a few sizes, against the same
// run with no window at all: the inline and block paths must give the bytes, the failure and
// the reads of the byte-by-byte path, wherever a window edge falls.
#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

bytes damaged(bytes data, std::size_t at) {
  if (!data.empty()) data[at % data.size()] ^= 0x5A;
  return data;
}

TEST(WindowEdges, EveryPathGivesTheBytesOfTheSlots) {
  const quiet_coding quiet;
  std::vector<corpus_case> sources = round_trip_corpus();
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    const MethodIndex method = index++;
    if (!entry.can(job_direction::encode)) continue;
    const std::string key = "a window key";
    for (const corpus_case& c : sources) {
      if (c.data.size() > 20000) continue;  // the edges matter, not the length
      std::vector<std::pair<job_direction, bytes>> inputs = {{job_direction::encode, c.data}};
      if (entry.can(job_direction::decode)) {
        const bytes coded = code_in_memory(method, job_direction::encode, c.data, key).output;
        inputs.push_back({job_direction::decode, coded});
        inputs.push_back({job_direction::decode, damaged(coded, coded.size() / 2)});
        inputs.push_back(
            {job_direction::decode, bytes(coded.begin(), coded.begin() + coded.size() / 2)});
        inputs.push_back({job_direction::decode, c.data});
      }
      for (const auto& [direction, input] : inputs) {
        // A damaged header may announce far more than the input holds: a megabyte is enough.
        constexpr std::size_t limit = std::size_t(1) << 20;
        const memory_run plain = code_in_memory(method, direction, input, key, limit);
        for (const std::size_t window : {1u, 61u, 4096u}) {
          // Small windows on small inputs: the edges come often enough there.
          if (window < 4096 && input.size() > 5000) continue;
          SCOPED_TRACE(std::string(entry.text) +
                       (direction == job_direction::encode ? " encode " : " decode ") + c.name +
                       " window " + std::to_string(window));
          const memory_run lent =
              code_in_memory_windowed(method, direction, input, window, key, limit);
          EXPECT_EQ(lent.output_limit_hit, plain.output_limit_hit);
          if (plain.output_limit_hit) continue;  // each stops at its own edge
          EXPECT_EQ(lent.failed, plain.failed);
          EXPECT_EQ(lent.report, plain.report);
          EXPECT_TRUE(lent.output == plain.output);
          EXPECT_EQ(lent.reads, plain.reads);
        }
      }
    }
  }
}

// The window coders keep their models for tens of thousands of codes before they halve or
// rebuild them, and their decoders take their fast paths only where a window is lent: long
// streams, through windows of the file streams' size, against the slots alone.
TEST(WindowEdges, LongDictionaryStreamsGiveTheBytesOfTheSlots) {
  const quiet_coding quiet;
  const bytes text = make_corpus(corpus_kind::text, 120000, 21);
  const bytes binary = make_corpus(corpus_kind::binary, 120000, 22);
  const bytes noise = make_corpus(corpus_kind::random, 40000, 23);
  for (const char* name : {"lzss", "lzari", "lzhuf"}) {
    const MethodIndex method = method_by_name(name);
    for (const bytes* source : {&text, &binary, &noise}) {
      const bytes coded = code_in_memory(method, job_direction::encode, *source).output;
      for (const auto& [direction, input] :
           {std::pair{job_direction::encode, *source}, std::pair{job_direction::decode, coded},
            std::pair{job_direction::decode, bytes(coded.begin(), coded.end() - 3)}}) {
        SCOPED_TRACE(std::string(name) +
                     (direction == job_direction::encode ? " encode " : " decode ") +
                     std::to_string(input.size()) + " bytes");
        const memory_run plain = code_in_memory(method, direction, input);
        const memory_run lent = code_in_memory_windowed(method, direction, input, 4096);
        EXPECT_EQ(lent.failed, plain.failed);
        EXPECT_EQ(lent.report, plain.report);
        EXPECT_TRUE(lent.output == plain.output);
        EXPECT_EQ(lent.reads, plain.reads);
      }
    }
  }
}

}  // namespace
