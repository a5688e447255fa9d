// "DMC": dynamic Markov coding. A bit-level state machine predicts every bit of the source,
// most significant bit of each byte first, and a binary arithmetic coder with a 24-bit interval
// codes the bit with that prediction. The coded stream has no header: the coder's bytes, then
// the end marker, the interval's top less one as three bytes, most significant first. When the
// source ends in 0xFF bytes that moved no byte out of the coder, the marker alone cannot tell
// them from the end, so their number follows it as four bytes, least significant first.
//
// The machine starts as 256 rows of 255 states, one row per context byte, and grows by cloning
// a state that other states lead to as well, into the job's predictor memory; once that is
// used up the machine starts over. Counts are single precision, ratios and probabilities
// double precision: this file must be built without contraction of multiply-add and without
// fast-math, so the same source gives the same bytes on every build.
#include "codecs/statistical/dmc.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "codec_io/error.h"
#include "codec_io/hooks.h"

#if defined(__FAST_MATH__)
#error "the DMC predictor needs exact IEEE arithmetic: build it without fast-math"
#endif
#if FLT_EVAL_METHOD != 0
#error "the DMC predictor needs float and double evaluated at their own precision (no x87)"
#endif

namespace {

// One state: the counts of 0 and 1 bits seen in it and the states that follow each bit.
// Successors are indices (see state_at), which keeps a state at 16 bytes.
struct predictor_state {
  float count[2];
  std::uint32_t next[2];
};
static_assert(sizeof(predictor_state) == 16, "the memory limit counts 16-byte states");

constexpr std::size_t predictor_memory_size = std::size_t(16) << 20;
constexpr std::size_t state_size = sizeof(predictor_state);
constexpr std::size_t memory_states = predictor_memory_size / state_size;
// The machine is reset once the free position passes this: at the 1,048,557th clone.
constexpr std::size_t memory_limit = predictor_memory_size / state_size * state_size - 320;

constexpr int rows = 256;        // one row per previous byte value
constexpr int row_room = 256;    // states a row has room for
constexpr int tree_slots = 127;  // slots 0..126 walk the first seven bits of a byte
constexpr int row_slots = 255;   // slots 127..254 take the eighth bit to the next row
constexpr float initial_count = 0.2f;
constexpr double clone_threshold = 2;
constexpr double clone_margin = 2;

// State indices: the predictor memory holds 0 .. memory_states - 1, the initial machine
// starts at static_base (row r, slot i is static_base + r * row_room + i).
constexpr std::uint32_t segment_shift = 20;
constexpr std::uint32_t static_base = std::uint32_t(1) << segment_shift;
constexpr std::uint32_t segment_mask = static_base - 1;
static_assert(memory_states <= static_base, "predictor memory indices must fit below the machine");
static_assert(rows * row_room <= static_base, "the initial machine must fit in its segment");

constexpr std::uint32_t state_index(int row, int slot) {
  return static_base + static_cast<std::uint32_t>(row * row_room + slot);
}

predictor_state initial_machine[rows * row_room];
std::unique_ptr<predictor_state[]> predictor_memory;
predictor_state* segments[2] = {nullptr, initial_machine};
std::size_t free_position = 0;  // bytes of predictor memory taken by clones
std::uint32_t current = state_index(0, 0);
predictor_activity activity;

inline predictor_state& state_at(std::uint32_t index) {
  return segments[index >> segment_shift][index & segment_mask];
}

// Releases the predictor memory when the job ends, however it ends.
struct predictor_memory_guard {
  predictor_memory_guard() = default;
  predictor_memory_guard(const predictor_memory_guard&) = delete;
  predictor_memory_guard& operator=(const predictor_memory_guard&) = delete;
  ~predictor_memory_guard() {
    predictor_memory.reset();
    segments[0] = nullptr;
  }
};

inline void learn(int bit) {
  predictor_state& p = state_at(current);
  std::uint32_t successor = p.next[bit];
  predictor_state& n = state_at(successor);
  const double seen = p.count[bit];
  const double successor_total = double(n.count[0]) + double(n.count[1]);
  if (seen >= clone_threshold && successor_total >= seen + clone_margin) {
    // n is reached from elsewhere too: give this way its own copy, with its share of the counts.
    const std::uint32_t clone_index = static_cast<std::uint32_t>(free_position / state_size);
    predictor_state& s = predictor_memory[clone_index];
    free_position += state_size;
    const double share = seen / successor_total;
    s.count[0] = static_cast<float>(n.count[0] * share);
    n.count[0] = n.count[0] - s.count[0];
    s.count[1] = static_cast<float>(share * n.count[1]);
    n.count[1] = n.count[1] - s.count[1];
    s.next[0] = n.next[0];
    s.next[1] = n.next[1];
    p.next[bit] = clone_index;
    successor = clone_index;
    ++activity.clones;
  }
  p.count[bit] += 1.0f;
  current = successor;
  ++activity.updates;
  if (free_position > memory_limit) {
    if (activity.resets++ == 0) {
      activity.first_reset_at = activity.updates;
      activity.clones_at_first_reset = activity.clones;
    }
    predictor_reset();
  }
}

// The probability of a 0 bit in the current state, applied to the interval's width.
inline std::int32_t split_point(std::int32_t bottom, std::int32_t top) {
  const predictor_state& p = state_at(current);
  // Either successor is next; fetching both hides the memory latency behind the division.
  __builtin_prefetch(&state_at(p.next[0]));
  __builtin_prefetch(&state_at(p.next[1]));
  const double zero = double(p.count[0]) / (double(p.count[0]) + double(p.count[1]));
  std::int32_t split = bottom + static_cast<std::int32_t>(double(top - bottom - 1) * zero);
  if (split == bottom) ++split;
  if (split == top - 1) --split;
  return split;
}

constexpr std::int32_t coder_top = 0x1000000;
constexpr std::int32_t min_width = 256;
constexpr std::uint32_t trailing_count_bytes = 4;
// A run of 0xFF bytes that moves no byte out of the coder raises the bottom by at least one
// per bit while the width stays at least 256, so it is always shorter than this.
constexpr std::uint32_t trailing_count_limit = std::uint32_t(1) << 21;

[[noreturn]] void truncated() {
  lib_error("DMC data ends before its end marker", "dmc_decode()", lib_error_code::bad_input);
}

inline std::int32_t next_coded_byte() {
  if (end_of_input()) truncated();
  return read_byte();
}

// After the end marker: nothing, or the count of trailing 0xFF bytes the marker hides.
void decode_trailing_ff() {
  std::uint32_t count = 0, length = 0;
  while (!end_of_input() && length <= trailing_count_bytes) {
    const std::uint32_t b = read_byte();
    if (length < trailing_count_bytes) count |= b << (8 * length);
    ++length;
  }
  if (length == 0) return;
  if (length != trailing_count_bytes || count == 0 || count >= trailing_count_limit)
    lib_error("Unexpected data after the DMC end marker", "dmc_decode()",
              lib_error_code::bad_input);
  for (std::uint32_t i = 0; i < count; ++i) write_byte(0xFF);
}

}  // namespace

void pinit() {
  predictor_memory.reset(new (std::nothrow) predictor_state[memory_states]);
  if (!predictor_memory)
    lib_error("Memory allocation for predictor memory failed", "pinit()",
              lib_error_code::no_memory);
  segments[0] = predictor_memory.get();
  activity = predictor_activity{};
  predictor_reset();
}

void predictor_reset() {
  for (int row = 0; row < rows; ++row) {
    for (int slot = 0; slot < row_slots; ++slot) {
      predictor_state& s = initial_machine[row * row_room + slot];
      s.count[0] = s.count[1] = initial_count;
      if (slot < tree_slots) {
        s.next[0] = state_index(row, 2 * slot + 1);
        s.next[1] = state_index(row, 2 * slot + 2);
      } else {
        const int k = slot - tree_slots;
        s.next[0] = state_index(128 + k, 0);
        s.next[1] = state_index(k, 0);
      }
    }
  }
  free_position = 0;
  current = state_index(0, 0);
}

void predictor_update(int bit) {
  learn(bit & 1);
}

predictor_activity dmc_predictor_activity() {
  return activity;
}

void dmc_encode() {
  predictor_memory_guard guard;
  pinit();
  std::int32_t bottom = 0, top = coder_top;
  std::uint32_t hidden_ff = 0;  // trailing 0xFF bytes that moved no byte out
  while (!end_of_input()) {
    const int c = read_byte();
    bool wrote = false;
    for (int shift = 7; shift >= 0; --shift) {
      const int bit = (c >> shift) & 1;
      const std::int32_t split = split_point(bottom, top);
      learn(bit);
      if (bit)
        bottom = split;
      else
        top = split;
      while (top - bottom < min_width) {
        if (bit) --top;
        write_byte(bottom >> 16);
        wrote = true;
        bottom = (bottom & 0xFFFF) << 8;
        top = (top & 0xFFFF) << 8;
        if (bottom >= top) top = coder_top;
      }
    }
    hidden_ff = (c == 0xFF && !wrote) ? hidden_ff + 1 : 0;
  }
  const std::int32_t marker = top - 1;
  write_byte(marker >> 16);
  write_byte(marker >> 8);
  write_byte(marker);
  if (hidden_ff > 0)
    for (std::uint32_t i = 0; i < trailing_count_bytes; ++i) write_byte(hidden_ff >> (8 * i));
}

void dmc_decode() {
  predictor_memory_guard guard;
  pinit();
  std::int32_t window = next_coded_byte() << 16;
  window |= next_coded_byte() << 8;
  window |= next_coded_byte();
  std::int32_t bottom = 0, top = coder_top;
  while (window != top - 1) {
    int c = 0;
    for (int i = 0; i < 8; ++i) {
      const std::int32_t split = split_point(bottom, top);
      const int bit = window >= split ? 1 : 0;
      if (bit)
        bottom = split;
      else
        top = split;
      learn(bit);
      c = (c << 1) | bit;
      while (top - bottom < min_width) {
        if (bit) --top;
        window = ((window & 0xFFFF) << 8) | next_coded_byte();
        bottom = (bottom & 0xFFFF) << 8;
        top = (top & 0xFFFF) << 8;
        if (bottom >= top) top = coder_top;
      }
    }
    write_byte(c);
  }
  decode_trailing_ff();
}
