// The run-length encoders keep the next one or two source bytes pending while they decide
// between a run and plain bytes.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"

// Reads the next pair: 2 with both bytes set, 1 with only the first when the source ends
// after it, 0 when the source has ended already.
inline int read_pending_pair(std::uint8_t& first, std::uint8_t& second) {
  if (end_of_input()) return 0;
  first = read_byte();
  if (end_of_input()) return 1;
  second = read_byte();
  return 2;
}
