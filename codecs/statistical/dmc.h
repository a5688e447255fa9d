// "DMC": dynamic Markov coding: a bit-level state machine predicts every bit of the source and
// a binary arithmetic coder codes it; the stream ends with a 3-byte end marker (and a count of
// trailing 0xFF bytes where the marker cannot tell them apart); docs/formats.md.
// Decoder: data that ends before its end marker, or bytes after it, are malformed input
// (code 3); the 16 MiB predictor block that cannot be had is code 2. It never reads past the
// end of its input.
#pragma once

#include <cstdint>

void dmc_encode();
void dmc_decode();

// The predictor behind both directions is a bit-level state machine that grows by cloning
// states into 16 MiB of predictor memory obtained for the job (one block with the initial
// machine), and starts over once that is used up. Each job has a machine of its own.
//
// What the machine of the last DMC job on the calling thread did: for tests that check encoder
// and decoder grow and reset it in step.
struct predictor_activity {
  std::int64_t updates = 0;          // bits learnt
  std::int64_t clones = 0;           // states cloned, across resets
  std::int64_t resets = 0;           // resets at the memory limit (not the job's first build)
  std::int64_t first_reset_at = -1;  // updates made when the first of them happened
  std::int64_t clones_at_first_reset = -1;
};
predictor_activity dmc_predictor_activity();
