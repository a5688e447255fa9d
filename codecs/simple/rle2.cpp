// "RLE Method 2": a marker byte M, the least frequent byte value of the source, then tokens up
// to the end of the file. A byte other than M stands for itself; M 00 is one M; M c with c
// 1 or 2 is c + 1 copies of M; M c x with c from 3 to 255 is c + 1 copies of x. The encoder
// reads the source twice: once to count the values, once to code it.
#include "codecs/simple/rle2.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/simple/pending_pair.h"

namespace {

constexpr int value_count = 256;
constexpr int run_limit = 256;         // bytes in the longest run token (count 255)
constexpr int escaped_run = 4;         // runs this long or longer are escaped whatever their value
constexpr int marker_count_limit = 3;  // counts below this repeat M itself and carry no value

template <class Io>
void write_single(Io& io, std::uint8_t value, std::uint8_t marker) {
  io.write_byte(value);
  if (value == marker) io.write_byte(0);
}

template <class Io>
void write_run(Io& io, int length, std::uint8_t value, std::uint8_t marker) {
  if (length >= escaped_run) {
    io.write_byte(marker);
    io.write_byte(length - 1);
    io.write_byte(value);
  } else if (value == marker) {
    io.write_byte(marker);
    io.write_byte(length - 1);
  } else {
    for (int i = 0; i < length; ++i) io.write_byte(value);
  }
}

[[noreturn]] void cut_short(const char* message) {
  lib_error(message, "rle2_decode()", lib_error_code::bad_input);
}

std::uint8_t token_byte() {
  if (end_of_input()) cut_short("Input file ends inside a run token");
  return read_byte();
}

}  // namespace

std::uint8_t rle2_marker(std::span<const std::uint64_t, 256> counts) {
  int marker = 0;
  for (int v = 1; v < value_count; ++v)
    if (counts[marker] > counts[v]) marker = v;
  return static_cast<std::uint8_t>(marker);
}

void rle2_encode() {
  if (end_of_input()) return;
  // 64-bit counts: a value seen 2^32 times must not wrap to look unused.
  std::array<std::uint64_t, value_count> counts{};
  count_source_values(counts);
  const std::uint8_t marker = rle2_marker(counts);
  write_byte(marker);
  reset_input();

  // The second pass keeps the stream window in registers.
  hook_cursor io;
  // cur and next are the pending bytes and n says how many there are; only the end of the
  // input leaves fewer than two, so the loop runs while a pair is pending.
  std::uint8_t cur = 0;
  std::uint8_t next = 0;
  int n = read_pending_pair(io, cur, next);
  while (n == 2) {
    if (next != cur) {
      write_single(io, cur, marker);
      cur = next;
      n = 1;
    } else {
      // n counts the run's bytes together with the one just read into next.
      if (!io.end_of_input()) {
        while (next == cur && n < run_limit) {
          ++n;
          next = io.read_byte();
          if (io.end_of_input()) break;
        }
      }
      if (next == cur) {
        write_run(io, n, cur, marker);
        if (io.end_of_input()) {
          n = 0;
          break;
        }
        cur = io.read_byte();
        n = 1;
      } else {
        write_run(io, n - 1, cur, marker);
        cur = next;
        n = 1;
      }
    }
    if (!io.end_of_input()) {
      next = io.read_byte();
      n = 2;
    }
  }
  if (n == 1) write_single(io, cur, marker);
}

void rle2_decode() {
  if (end_of_input()) return;
  const std::uint8_t marker = read_byte();
  // The encoder writes the marker only for a source that is not empty, so a token follows.
  if (end_of_input()) cut_short("Input file holds a marker byte and no token");
  do {
    // Whole tokens while the source window holds them and the destination window has room
    // for the longest run; a token at the edge of a window goes byte by byte below.
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> out = dest_block();
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < in.size() && o + run_limit <= out.size()) {
      const std::uint8_t b = in[i];
      if (b != marker) {
        out[o++] = b;
        ++i;
        continue;
      }
      if (in.size() - i < 2) break;
      const int count = in[i + 1];
      if (count >= marker_count_limit && in.size() - i < 3) break;
      const std::uint8_t value = count < marker_count_limit ? marker : in[i + 2];
      std::memset(out.data() + o, value, static_cast<std::size_t>(count) + 1);
      o += static_cast<std::size_t>(count) + 1;
      i += count < marker_count_limit ? 2 : 3;
    }
    if (i > 0) {
      source_used(i);
      dest_filled(o);
      continue;
    }
    const std::uint8_t b = read_byte();
    if (b != marker) {
      write_byte(b);
      continue;
    }
    const int count = token_byte();
    const std::uint8_t value = count < marker_count_limit ? marker : token_byte();
    for (int k = 0; k <= count; ++k) write_byte(value);
  } while (!end_of_input());
}
