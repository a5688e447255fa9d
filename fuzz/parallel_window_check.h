// For the round trips of the window coders: the same input encoded on several threads, with
// chunks small enough (a count and sizes the input picks) that even a short input crosses
// chunk edges, must give exactly the bytes of the encoding on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "codecs/common/coding_threads.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

inline void same_on_threads(const std::function<void()>& encoder, const std::uint8_t* data,
                            std::size_t size, const memory_run& sequential) {
  const std::uint8_t pick = size > 0 ? data[size / 2] : 0;
  coding::chunk_geometry geometry;
  geometry.checkpoint_positions = 64;
  geometry.chunk_positions = 64 * (1 + pick % 8);
  // No warm-up: a chunk past the first two rings starts cold and is found again from the true
  // state; a long one: every chunk finds from the source's start.
  geometry.warm_up_positions = (pick & 0x80) ? 0 : 4096;
  coding::set_window_chunk_geometry(geometry);
  coding::set_coding_threads(2 + (pick >> 3) % 3);
  const memory_run threaded = run_in_memory(encoder, std::span(data, size), output_limit);
  coding::set_coding_threads(1);
  coding::reset_window_chunk_geometry();
  if (threaded.failed) fail("the encoder on several threads reported an error");
  if (threaded.output != sequential.output)
    fail("the encoder on several threads wrote other bytes than on one");
}

}  // namespace fuzz
