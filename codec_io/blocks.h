// The block path: a codec that transforms bytes in bulk takes the source bytes the hook window
// holds and the room the destination window has, codes them with plain loops, and says how
// much it used. Where a window is empty (no stream lends one, or a buffer is used up or full)
// the codec codes one byte through the wrappers, which refill or flush through the slots; so
// the counters, the display, a reset and the end of the input behave exactly as they do
// byte by byte, and the bytes written are the same. Nothing here reads past the end.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_io/hooks.h"

// The source bytes the window holds, all of them before the end of the input.
inline std::span<const std::uint8_t> source_block() noexcept {
  return {reinterpret_cast<const std::uint8_t*>(buffered.in_next),
          static_cast<std::size_t>(buffered.in_end - buffered.in_next)};
}
// Marks the first n bytes of source_block() as read.
inline void source_used(std::size_t n) noexcept {
  buffered.in_next += n;
}

// The room the destination window has.
inline std::span<std::uint8_t> dest_block() noexcept {
  return {reinterpret_cast<std::uint8_t*>(buffered.out_next),
          static_cast<std::size_t>(buffered.out_limit - buffered.out_next)};
}
// Marks the first n bytes of dest_block() as written.
inline void dest_filled(std::size_t n) noexcept {
  buffered.out_next += n;
}

// Codes the whole source with a transform that turns every source byte into exactly Width
// output bytes: block(in, n, out) codes n bytes from in into out (n * Width bytes), and
// one(byte) codes a single byte through write_byte, for the bytes at the edges of the windows.
template <std::size_t Width, class Block, class One>
void code_in_blocks(Block block, One one) {
  for (;;) {
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> out = dest_block();
    const std::size_t n = std::min(in.size(), out.size() / Width);
    if (n > 0) {
      block(in.data(), n, out.data());
      source_used(n);
      dest_filled(n * Width);
      continue;
    }
    if (end_of_input()) return;
    one(read_byte());
  }
}

// Counts the rest of the source by byte value into counts and returns how many bytes there
// were. Four tables, so that a run of one value does not chain every increment on the one
// before; the window's bytes on the block path and the one at each edge through the wrappers,
// so the source is read once, to its end.
inline std::uint64_t count_source_values(std::array<std::uint64_t, 256>& counts) {
  std::array<std::array<std::uint64_t, 256>, 4> lanes{};
  std::uint64_t length = 0;
  for (;;) {
    const std::span<const std::uint8_t> in = source_block();
    if (!in.empty()) {
      std::size_t i = 0;
      for (; i + 4 <= in.size(); i += 4) {
        ++lanes[0][in[i]];
        ++lanes[1][in[i + 1]];
        ++lanes[2][in[i + 2]];
        ++lanes[3][in[i + 3]];
      }
      for (; i < in.size(); ++i) ++lanes[0][in[i]];
      length += in.size();
      source_used(in.size());
      continue;
    }
    if (end_of_input()) break;
    ++lanes[0][read_byte()];
    ++length;
  }
  for (int v = 0; v < 256; ++v) counts[v] += lanes[0][v] + lanes[1][v] + lanes[2][v] + lanes[3][v];
  return length;
}
