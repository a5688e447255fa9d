#pragma once

#include <cstdint>

void dmc_encode();
void dmc_decode();

// The predictor behind both directions: a bit-level state machine that grows by cloning states
// into 16 MiB of predictor memory obtained for the job (one block with the initial machine).
//   pinit()              obtains the block and builds the initial machine (lib_error code 2
//                        when the block cannot be had)
//   predictor_reset()    rebuilds the initial machine and empties the block
//   predictor_update(b)  learns the bit b in the current state, clones when due, moves on,
//                        and resets the machine once the block is used up
void pinit();
void predictor_reset();
void predictor_update(int bit);

// What the machine did since the last pinit: for tests that check encoder and decoder
// grow and reset it in step.
struct predictor_activity {
  std::int64_t updates = 0;          // bits learnt
  std::int64_t clones = 0;           // states cloned, across resets
  std::int64_t resets = 0;           // resets at the memory limit (not the one pinit makes)
  std::int64_t first_reset_at = -1;  // updates made when the first of them happened
  std::int64_t clones_at_first_reset = -1;
};
predictor_activity dmc_predictor_activity();
