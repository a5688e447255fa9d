// The run-length encoders keep the next one or two source bytes pending while they decide
// between a run and plain bytes.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"

// Reads the next pair: 2 with both bytes set, 1 with only the first when the source ends
// after it, 0 when the source has ended already.
// Io is the hook wrappers' cursor (hook_cursor).
template <class Io>
int read_pending_pair(Io& io, std::uint8_t& first, std::uint8_t& second) {
  if (io.end_of_input()) return 0;
  first = io.read_byte();
  if (io.end_of_input()) return 1;
  second = io.read_byte();
  return 2;
}
