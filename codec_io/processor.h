// What the processor offers the vector paths beyond what every build of its kind runs on,
// probed once for the process. Every path that uses a feature has a portable form that gives
// the same bytes and is the only form on other processors; a path asks processor_has as a job
// (or a call) begins and keeps its answer to the end of it.
//
// ZORVAK_PORTABLE=1 in the environment, read by the probe, takes every feature away, SSE2
// included, so that a whole program runs the portable forms; tests narrow the features at
// run time with limit_processor_features.
#pragma once

enum processor_feature : unsigned {
  feature_sse2 = 1u << 0,    // 16-byte vectors (every x86-64 processor, but see above)
  feature_ssse3 = 1u << 1,   // byte shuffles and multiply-adds of bytes
  feature_sse4_2 = 1u << 2,  // the CRC-32C instruction
  feature_lzcnt = 1u << 3,   // leading zero bits counted in one step
};

inline constexpr unsigned all_processor_features =
    feature_sse2 | feature_ssse3 | feature_sse4_2 | feature_lzcnt;

// Whether the vector paths may use the feature: the processor has it, the build can use it,
// and neither the environment nor a test took it away.
bool processor_has(processor_feature feature) noexcept;

// For tests: from now on the vector paths use no feature outside mask (all_processor_features,
// the default, gives back whatever the probe found; 0 leaves only the portable forms). Jobs
// already running keep the forms they chose.
void limit_processor_features(unsigned mask) noexcept;
