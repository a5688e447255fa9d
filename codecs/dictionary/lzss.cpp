// LZSS: the source as a sequence of groups, each a flag byte followed by up to eight items.
// Flag bit k (read from the least significant bit up) says whether item k is a literal byte
// (1) or a match (0) of two bytes: the low eight bits of the ring position where the copy
// starts, then the position's upper four bits in the high nibble and the length less three in
// the low nibble. No header, no end marker: the stream ends with the file.
#include "codecs/dictionary/lzss.h"

#include <cstdint>

#include "codec_io/hooks.h"
#include "codecs/common/coding_threads.h"
#include "codecs/common/match_tree.h"
#include "codecs/common/output_window.h"
#include "codecs/common/window_loop.h"

namespace {

using dictionary::ring_mask;
using dictionary::ring_size;

constexpr int look_ahead = 18;
constexpr int min_match = dictionary::match_threshold + 1;
constexpr int start_position = ring_size - look_ahead;

using lzss_tree = dictionary::match_tree<look_ahead, dictionary::record_rule::first_longest,
                                         dictionary::match_value::ring_position>;

// One group: the flag byte and up to eight items of one or two bytes.
class group_writer {
 public:
  void literal(std::uint8_t c) {
    group_[0] |= mask_;
    group_[used_++] = c;
    next_item();
  }
  void match(int position, int length) {
    group_[used_++] = static_cast<std::uint8_t>(position & 0xFF);
    group_[used_++] = static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - min_match));
    next_item();
  }
  // Writes a group that holds at least one item; the flag bits of missing items stay 0.
  void finish() {
    if (used_ > 1) flush();
  }

 private:
  std::uint8_t group_[17] = {0};
  int used_ = 1;
  std::uint8_t mask_ = 1;

  void next_item() {
    mask_ = static_cast<std::uint8_t>(mask_ << 1);
    if (mask_ == 0) {
      flush();
      mask_ = 1;
    }
  }
  void flush() {
    for (int i = 0; i < used_; ++i) write_byte(group_[i]);
    group_[0] = 0;
    used_ = 1;
  }
};

}  // namespace

namespace {

// The encoder on the job's thread alone, compiled as a function of its own so that the loop is
// laid out as it is without the other path beside it. Its tree lives in the function's frame
// (see run_window_loop).
[[gnu::noinline]] void encode_on_one_thread() {
  lzss_tree tree;
  group_writer out;
  dictionary::run_window_loop_one_thread(tree, out);
  out.finish();
}

}  // namespace

void lzss_encode() {
  if (const int threads = coding::coding_threads(); threads > 1) {
    group_writer out;
    dictionary::run_window_loop_parallel<lzss_tree>(out, threads);
    out.finish();
    return;
  }
  encode_on_one_thread();
}

// Any byte sequence decodes. A file that ends inside a group ends the output at the item that
// lacks its bytes (a match with only its first byte gives nothing), as other readers of the
// format do.
void lzss_decode() {
  alignas(64) std::uint8_t ring[ring_size];
  dictionary::output_window<start_position> out(ring);
  unsigned flags = 0;
  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (end_of_input()) return;
      flags = read_byte() | 0xFF00u;
    }
    if (flags & 1) {
      if (end_of_input()) return;
      out.literal(read_byte());
    } else {
      if (end_of_input()) return;
      const unsigned a = read_byte();
      if (end_of_input()) return;
      const unsigned b = read_byte();
      out.copy(static_cast<int>(a | ((b & 0xF0) << 4)), static_cast<int>(b & 0x0F) + min_match);
    }
  }
}
