// Every method's vector paths against their portable forms: with whatever the processor has,
// with SSE2 alone and with no feature at all (the forms other processors run), every encoder
// and decoder gives the same bytes and the same failure, through windows as the file streams
// lend them (the vector paths run on windows only).
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

// The probe finds what the compiler's own check finds (a probe that found nothing would leave
// the test below comparing the portable forms with themselves), and a test's limit holds until
// it is lifted.
TEST(VectorPaths, TheProbeFindsTheProcessorsFeatures) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (std::getenv("ZORVAK_PORTABLE")) GTEST_SKIP() << "ZORVAK_PORTABLE takes the features away";
  __builtin_cpu_init();
  EXPECT_TRUE(processor_has(feature_sse2));
  EXPECT_EQ(processor_has(feature_ssse3), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(processor_has(feature_sse4_2), __builtin_cpu_supports("sse4.2") != 0);
#if !defined(__clang__)  // clang's check has no name for it
  EXPECT_EQ(processor_has(feature_lzcnt), __builtin_cpu_supports("abm") != 0);
#endif
#endif
  {
    const processor_features_limited features(feature_sse2);
    EXPECT_FALSE(processor_has(feature_ssse3) || processor_has(feature_sse4_2) ||
                 processor_has(feature_lzcnt));
  }
  const processor_features_limited none(0);
  for (const processor_feature f : {feature_sse2, feature_ssse3, feature_sse4_2, feature_lzcnt})
    EXPECT_FALSE(processor_has(f)) << f;
}

TEST(VectorPaths, EveryFeatureSetGivesTheSameBytes) {
  const quiet_coding quiet;
  const std::vector<corpus_case> sources = round_trip_corpus();
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    const MethodIndex method = index++;
    if (!entry.can(job_direction::encode)) continue;
    for (const corpus_case& c : sources) {
      if (c.data.size() > 100000) continue;
      std::vector<std::pair<job_direction, bytes>> inputs = {{job_direction::encode, c.data}};
      if (entry.can(job_direction::decode)) {
        bytes coded = code_in_memory_windowed(method, job_direction::encode, c.data, 4096).output;
        inputs.push_back({job_direction::decode, coded});
        if (!coded.empty()) coded[coded.size() * 2 / 3] ^= 0x21;
        inputs.push_back({job_direction::decode, coded});
      }
      for (const auto& [direction, input] : inputs) {
        constexpr std::size_t limit = std::size_t(1) << 22;
        const memory_run every =
            code_in_memory_windowed(method, direction, input, 4096, "key", limit);
        for (const feature_set& set : feature_sets) {
          SCOPED_TRACE(std::string(entry.text) +
                       (direction == job_direction::encode ? " encode " : " decode ") + c.name +
                       ", " + set.name);
          const processor_features_limited features(set.mask);
          const memory_run run =
              code_in_memory_windowed(method, direction, input, 4096, "key", limit);
          EXPECT_EQ(run.failed, every.failed);
          EXPECT_EQ(run.report, every.report);
          EXPECT_TRUE(run.output == every.output);
        }
      }
    }
  }
}

}  // namespace
