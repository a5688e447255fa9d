// "RLE Method 1": a plain sequence of blocks, each led by a control byte c. Below 0x80 the
// block is a literal one, c + 1 bytes copied as they are (1 to 128); from 0x80 up it is a
// run, one byte b that stands for c - 126 copies of b (2 to 129). No header and no end code:
// the file ends after its last block, and a block that the file cuts short is malformed.
#include "codecs/simple/rle1.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/simple/pending_pair.h"

namespace {

constexpr int literal_limit = 128;  // bytes in the longest literal block (control 0x7F)
constexpr int run_limit = 129;      // bytes in the longest run block (control 0xFF)
constexpr int run_flag = 0x80;      // control bytes from here up lead a run block
constexpr int shortest_run = 2;

void write_run(hook_cursor& io, int length, std::uint8_t value) {
  io.write_byte(run_flag + length - shortest_run);
  io.write_byte(value);
}

void write_literal(hook_cursor& io, const std::uint8_t* data, int length) {
  io.write_byte(length - 1);
  for (int i = 0; i < length; ++i) io.write_byte(data[i]);
}

[[noreturn]] void block_cut_short() {
  lib_error("Input file ends inside a block", "rle1_decode()", lib_error_code::bad_input);
}

}  // namespace

void rle1_encode() {
  // The stream window stays in registers for the whole job.
  hook_cursor io;
  std::uint8_t literal[literal_limit];
  // cur and next are the two bytes not yet coded; n says how many of them are pending. Only
  // the end of the input leaves fewer than two, so the loop runs while a pair is pending.
  std::uint8_t cur = 0;
  std::uint8_t next = 0;
  int n = read_pending_pair(io, cur, next);
  if (n == 0) return;
  while (n == 2) {
    if (cur == next) {
      // n counts the run's bytes together with the one just read into next.
      if (!io.end_of_input()) {
        while (next == cur && n < run_limit) {
          next = io.read_byte();
          ++n;
          if (io.end_of_input()) break;
        }
      }
      if (next == cur) {
        write_run(io, n, cur);
        n = read_pending_pair(io, cur, next);
      } else {
        write_run(io, n - 1, cur);
        cur = next;
        n = 1;
        if (!io.end_of_input()) {
          next = io.read_byte();
          n = 2;
        }
      }
    } else {
      literal[0] = cur;
      literal[1] = next;
      n = 2;
      if (!io.end_of_input()) {
        while (literal[n - 1] != literal[n - 2] && n < literal_limit) {
          literal[n++] = io.read_byte();
          if (io.end_of_input()) break;
        }
      }
      if (literal[n - 1] == literal[n - 2]) {
        // The equal pair at the end starts a run: the literal block stops before it.
        write_literal(io, literal, n - 2);
        cur = next = literal[n - 1];
        n = 2;
      } else {
        write_literal(io, literal, n);
        n = read_pending_pair(io, cur, next);
      }
    }
  }
  if (n == 1) write_literal(io, &cur, 1);
}

void rle1_decode() {
  for (;;) {
    // Whole blocks while the source window holds them and the destination window has room
    // for the longest; a block at the edge of a window goes byte by byte below.
    const std::span<const std::uint8_t> in = source_block();
    const std::span<std::uint8_t> out = dest_block();
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < in.size() && o + run_limit <= out.size()) {
      const int control = in[i];
      if (control < run_flag) {
        const std::size_t length = static_cast<std::size_t>(control) + 1;
        if (in.size() - i - 1 < length) break;
        std::memcpy(out.data() + o, in.data() + i + 1, length);
        i += 1 + length;
        o += length;
      } else {
        if (in.size() - i < 2) break;
        const std::size_t length = static_cast<std::size_t>(control - run_flag + shortest_run);
        std::memset(out.data() + o, in[i + 1], length);
        i += 2;
        o += length;
      }
    }
    if (i > 0) {
      source_used(i);
      dest_filled(o);
      continue;
    }
    if (end_of_input()) return;
    const int control = read_byte();
    if (control < run_flag) {
      // Bytes before the cut are written, so the file decodes as far as it goes.
      for (int k = 0; k <= control; ++k) {
        if (end_of_input()) block_cut_short();
        write_byte(read_byte());
      }
    } else {
      if (end_of_input()) block_cut_short();
      const std::uint8_t value = read_byte();
      for (int k = control - run_flag + shortest_run; k > 0; --k) write_byte(value);
    }
  }
}
