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
#include <span>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/large_blocks.h"

#if defined(__FAST_MATH__)
#error "the DMC predictor needs exact IEEE arithmetic: build it without fast-math"
#endif
#if FLT_EVAL_METHOD != 0
#error "the DMC predictor needs float and double evaluated at their own precision (no x87)"
#endif

namespace {

// One state: the counts of 0 and 1 bits seen in it and the states that follow each bit.
// Successors are byte offsets into the job's block (see state_at), which keeps a state at 16
// bytes and makes the step to a successor one addition, with no scaling and no second lookup.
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

// The job's block holds the whole machine in one array: the initial states first (row r,
// slot i is state r * row_room + i), then the predictor memory that clones are taken from.
constexpr std::size_t initial_states = std::size_t(rows) * row_room;
constexpr std::size_t block_states = initial_states + memory_states;
constexpr std::uint32_t clone_start = initial_states * state_size;
// The free offset passes this exactly when the free position (clone bytes taken) passes
// memory_limit.
constexpr std::uint32_t clone_end = clone_start + memory_limit;
static_assert(block_states * state_size <= UINT32_MAX, "state offsets must fit in 32 bits");

constexpr std::uint32_t state_offset(int row, int slot) {
  return static_cast<std::uint32_t>((row * row_room + slot) * state_size);
}
constexpr std::uint32_t first_state = state_offset(0, 0);

constexpr std::size_t block_bytes = block_states * state_size;

// The block is one of codec_io's large blocks, aligned so that the system may back it with
// large pages: the machine is reached all over at random, and with small pages most of those
// steps would also miss the address translation cache. The job's entry point owns it, and
// releases it when the job ends, however it ends.
struct block_release {
  void operator()(predictor_state* states) const noexcept {
    release_large_block(states, block_bytes);
  }
};
using predictor_block = std::unique_ptr<predictor_state[], block_release>;

// One job's machine, a local of the job's entry point: its block, where the next clone goes,
// the current state and what the machine did. The routines that take it are inlined into the
// coding loops, which reach it in the entry point's frame.
struct predictor {
  predictor_state* base = nullptr;          // the block's states
  std::uint32_t free_offset = clone_start;  // where the next clone goes
  std::uint32_t current = first_state;
  predictor_activity activity;
};

// What the machine of the last DMC job on this thread did, for dmc_predictor_activity.
thread_local predictor_activity last_activity;

// Leaves the activity of the job's machine for dmc_predictor_activity when the job ends.
struct activity_report {
  const predictor& machine;
  ~activity_report() { last_activity = machine.activity; }
};

inline predictor_state& state_at(predictor_state* base, std::uint32_t offset) {
  return *reinterpret_cast<predictor_state*>(reinterpret_cast<char*>(base) + offset);
}
inline const predictor_state& state_at(const predictor_state* base, std::uint32_t offset) {
  return *reinterpret_cast<const predictor_state*>(reinterpret_cast<const char*>(base) + offset);
}

inline double count_total(const predictor_state& s) {
  return double(s.count[0]) + double(s.count[1]);
}

// The probability of a 0 bit in s. Written once, so that every caller gets the same value
// from the same counts, whenever it computes it.
inline double zero_probability(const predictor_state& s) {
  return double(s.count[0]) / count_total(s);
}

// p leads to n on bit, p has seen that bit at least clone_threshold times, and n is reached
// often enough from elsewhere (successor_total is n's count_total): p gets its own copy of n.
inline bool clone_due(double seen, double successor_total) {
  return seen >= clone_threshold && successor_total >= seen + clone_margin;
}

// Where the machine stands after learning a bit: the state that comes next and its
// probability of a 0 bit, the value zero_probability gives for it now.
struct predictor_step {
  std::uint32_t next;
  double zero;
};

// The initial machine in the block's first states: 256 rows of 255, each row a tree over the
// first seven bits of a byte whose last slots take the eighth bit to the row of that byte.
[[gnu::noinline]] void build_initial_machine(predictor_state* base) {
  for (int row = 0; row < rows; ++row) {
    for (int slot = 0; slot < row_slots; ++slot) {
      predictor_state& s = base[row * row_room + slot];
      s.count[0] = s.count[1] = initial_count;
      if (slot < tree_slots) {
        s.next[0] = state_offset(row, 2 * slot + 1);
        s.next[1] = state_offset(row, 2 * slot + 2);
      } else {
        const int k = slot - tree_slots;
        s.next[0] = state_offset(128 + k, 0);
        s.next[1] = state_offset(k, 0);
      }
    }
  }
}

// Rebuilds the initial machine and empties the predictor memory: the free position at its
// start, the current state (0, 0).
inline void predictor_reset(predictor& m) {
  build_initial_machine(m.base);
  m.free_offset = clone_start;
  m.current = first_state;
}

// Obtains the job's block into owner and builds the initial machine (lib_error code 2 when
// the block cannot be had).
inline void pinit(predictor& m, predictor_block& owner) {
  owner.reset(static_cast<predictor_state*>(obtain_large_block(block_bytes)));
  if (!owner)
    lib_error("Memory allocation for predictor memory failed", "pinit()",
              lib_error_code::no_memory);
  m.base = owner.get();
  m.activity = predictor_activity{};
  predictor_reset(m);
}

[[gnu::cold]] inline predictor_step reset_at_memory_limit(predictor& m) {
  if (m.activity.resets++ == 0) {
    m.activity.first_reset_at = m.activity.updates;
    m.activity.clones_at_first_reset = m.activity.clones;
  }
  predictor_reset(m);
  return {m.current, zero_probability(state_at(m.base, m.current))};
}

// Learns bit in the state at offset at, cloning its successor when due.
//
// The next state's probability is worked out here, from the counts already in registers for
// the clone test, instead of being read back at the next bit: that takes a load and two
// conversions off the path from one bit to the next. It is the value the next bit would read:
// nothing below changes the successor's counts except a clone, and then the copy comes next,
// whose counts are the ones just computed; learning changes only the current state, and no
// state is its own successor (successors are set only to fresh clones, and a clone's
// successors are older states).
inline predictor_step learn(predictor& m, predictor_state* base, std::uint32_t at, int bit) {
  predictor_state& p = state_at(base, at);
  const std::uint32_t next = p.next[bit];
  predictor_state& n = state_at(base, next);
  const double next_zeros = n.count[0];
  const double next_ones = n.count[1];
  const double successor_total = next_zeros + next_ones;  // count_total(n)
  const double seen = p.count[bit];
  ++m.activity.updates;
  // About one bit in six clones: a branch the predictor mostly gets right, where computing a
  // clone for every bit would put the share's division on every bit's path.
  if (clone_due(seen, successor_total)) {
    // n is reached from elsewhere too: this way gets its own copy, with its share of the counts.
    const std::uint32_t clone = m.free_offset;
    predictor_state& s = state_at(base, clone);
    m.free_offset += state_size;
    const double share = seen / successor_total;
    const float clone_zeros = static_cast<float>(n.count[0] * share);
    const float clone_ones = static_cast<float>(share * n.count[1]);
    s.count[0] = clone_zeros;
    s.count[1] = clone_ones;
    n.count[0] = n.count[0] - clone_zeros;
    n.count[1] = n.count[1] - clone_ones;
    s.next[0] = n.next[0];
    s.next[1] = n.next[1];
    p.next[bit] = clone;
    ++m.activity.clones;
    p.count[bit] += 1.0f;
    // Only a clone moves the free offset. The reset comes after the count is learnt, so that
    // the rebuilt machine keeps nothing of it.
    if (m.free_offset > clone_end) [[unlikely]]
      return reset_at_memory_limit(m);
    return {clone, double(clone_zeros) / (double(clone_zeros) + double(clone_ones))};
  }
  p.count[bit] += 1.0f;
  return {next, next_zeros / successor_total};
}

// The state that the successors as they stand lead to from the state at offset from over the
// eight bits of byte, most significant first.
inline std::uint32_t walk_byte(const predictor_state* base, std::uint32_t from,
                               std::uint32_t byte) {
  for (int shift = 7; shift >= 0; --shift) from = state_at(base, from).next[(byte >> shift) & 1];
  return from;
}

// The coder's interval [bottom, top) is kept as bottom and width = top - bottom, in unsigned
// 32-bit arithmetic, so that every step below is exact modulo 2^32 as well as in range: the
// values are those the plain form (bottom, top, split as signed 32-bit numbers) gives, and
// its signed comparisons are made on the same bit patterns.
constexpr std::uint32_t coder_top = 0x1000000;
constexpr std::int32_t min_width = 256;

inline bool too_narrow(std::uint32_t width) {
  return static_cast<std::int32_t>(width) < min_width;
}

// Where the interval splits for one bit, as an offset t from bottom: split = bottom + t, with
// t the whole part of (width - 1) times the probability of a 0 bit, then moved off bottom
// (split == bottom, that is t == 0) and then off top - 1 (t == width - 1), in that order.
// Keeping the offset rather than the split takes the two additions of bottom off the path
// from one bit's width to the next one's.
inline std::uint32_t split_offset(double zero, std::uint32_t width) {
  const std::uint32_t span = width - 1;
  std::uint32_t t = static_cast<std::uint32_t>(
      static_cast<std::int32_t>(double(static_cast<std::int32_t>(span)) * zero));
  t = t == 0 ? 1 : t;
  t = t == span ? t - 1 : t;
  return t;
}

// Narrows the interval to the half of the bit: a 1 bit moves bottom up to split, a 0 bit
// moves top down to it. The bit is the data's and no better foreseen than a coin toss, so a
// branch here would mispredict about every other bit; a mask and a conditional move give the
// same values without one.
inline void take_half(std::uint32_t bit, std::uint32_t t, std::uint32_t& bottom,
                      std::uint32_t& width) {
  bottom += t & (0 - bit);
  width = bit ? width - t : t;
}

// One renormalisation step on top = bottom + width: a 1 bit takes one off top first, the top
// byte of bottom leaves (through the caller), and both ends move up by a byte.
inline void shift_out(std::uint32_t bit, std::uint32_t& bottom, std::uint32_t& width) {
  std::uint32_t top = bottom + width - bit;
  bottom = (bottom & 0xFFFF) << 8;
  top = (top & 0xFFFF) << 8;
  if (static_cast<std::int32_t>(bottom) >= static_cast<std::int32_t>(top)) top = coder_top;
  width = top - bottom;
}

constexpr std::uint32_t trailing_count_bytes = 4;
// A run of 0xFF bytes that moves no byte out of the coder raises the bottom by at least one
// per bit while the width stays at least 256, so it is always shorter than this.
constexpr std::uint32_t trailing_count_limit = std::uint32_t(1) << 21;

[[noreturn]] void truncated() {
  lib_error("DMC data ends before its end marker", "dmc_decode()", lib_error_code::bad_input);
}

inline std::uint32_t next_coded_byte() {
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

predictor_activity dmc_predictor_activity() {
  return last_activity;
}

void dmc_encode() {
  predictor m;
  const activity_report report{m};
  predictor_block block;
  pinit(m, block);
  predictor_state* const base = m.base;
  std::uint32_t at = m.current;
  std::uint32_t bottom = 0, width = coder_top;
  std::uint32_t hidden_ff = 0;  // trailing 0xFF bytes that moved no byte out
  // The walk is a chain of loads, each state's place held in the state before it, and the
  // machine is too large for the caches. The encoder knows the bits to come, so a second walk
  // goes a byte ahead (over the next byte, where the window holds it) along the successors as
  // they stand and fetches each state it reaches: by the time the coding gets there, the state
  // is mostly in the cache. A clone in between takes its successors from the state it copies,
  // so the walk ahead stays on the coding's path; where it strays (a reset, a state changed
  // in between, the edge of a window) it only fetches in vain, and it starts again from the
  // coding's state at the next byte. It only ever reads states the machine has written, so
  // every place it reaches lies in the block.
  std::uint32_t ahead = at;
  bool ahead_on_path = false;
  while (!end_of_input()) {
    const std::uint32_t c = read_byte();
    // Counted at the start of the byte and cleared by any byte moved out during it.
    hidden_ff = c == 0xFF ? hidden_ff + 1 : 0;
    const std::span<const std::uint8_t> rest = source_block();
    if (!ahead_on_path) ahead = walk_byte(base, at, c);
    ahead_on_path = !rest.empty();
    const std::uint32_t following = ahead_on_path ? rest[0] : 0;
    // One renormalisation step always leaves a width of at least 256: both ends come out as
    // multiples of 256 below coder_top, and either top lies above bottom or it becomes
    // coder_top. So the loop of renormalisation steps never runs twice, and a bit moves out at
    // most one byte. The bytes wait here until the byte is coded: with no call in the bits'
    // loop, the compiler keeps the probability in a register instead of memory.
    std::uint32_t out[8];
    int out_count = 0;
    // Read again at each byte, for the same reason; the counts have not changed since.
    double zero = zero_probability(state_at(base, at));
    for (int shift = 7; shift >= 0; --shift) {
      const std::uint32_t bit = (c >> shift) & 1;
      ahead = state_at(base, ahead).next[(following >> shift) & 1];
      __builtin_prefetch(&state_at(base, ahead));
      const std::uint32_t t = split_offset(zero, width);
      const predictor_step step = learn(m, base, at, static_cast<int>(bit));
      at = step.next;
      zero = step.zero;
      take_half(bit, t, bottom, width);
      if (too_narrow(width)) {
        out[out_count++] = bottom >> 16;
        shift_out(bit, bottom, width);
      }
    }
    if (out_count > 0) {
      hidden_ff = 0;
      for (int i = 0; i < out_count; ++i) write_byte(static_cast<int>(out[i]));
    }
  }
  const std::uint32_t marker = bottom + width - 1;
  write_byte(static_cast<int>(marker >> 16));
  write_byte(static_cast<int>(marker >> 8));
  write_byte(static_cast<int>(marker));
  if (hidden_ff > 0)
    for (std::uint32_t i = 0; i < trailing_count_bytes; ++i)
      write_byte(static_cast<int>(hidden_ff >> (8 * i)));
}

void dmc_decode() {
  predictor m;
  const activity_report report{m};
  predictor_block block;
  pinit(m, block);
  predictor_state* const base = m.base;
  std::uint32_t at = m.current;
  std::uint32_t window = next_coded_byte() << 16;
  window |= next_coded_byte() << 8;
  window |= next_coded_byte();
  std::uint32_t bottom = 0, width = coder_top;
  while (window != bottom + width - 1) {
    // The probability lives in a register only from the learning that gives it to the split
    // that uses it, with no call between (a call would make the compiler keep it in memory,
    // on the path from bit to bit). So it is read again at each byte, past the call that
    // writes the byte; the counts have not changed since.
    double zero = zero_probability(state_at(base, at));
    // The bits come in below a marker bit, which reaches bit 8 once all eight are in.
    std::uint32_t c = 1;
    while (c < 0x100) {
      // Which successor comes next is known only once the bit is: fetch both meanwhile.
      const predictor_state& p = state_at(base, at);
      __builtin_prefetch(&state_at(base, p.next[0]));
      __builtin_prefetch(&state_at(base, p.next[1]));
      const std::uint32_t t = split_offset(zero, width);
      // A branch, unlike in the encoder: when it is foreseen right, the next state's fetch and
      // probability go ahead before the bit is known, where a selection would wait for it.
      if (static_cast<std::int32_t>(window) >= static_cast<std::int32_t>(bottom + t)) {
        c = (c << 1) | 1;
        bottom += t;
        width -= t;
      } else {
        c <<= 1;
        width = t;
      }
      // Renormalisation comes before learning, for the same reason: the two do not look at
      // each other, and the coded byte it may read goes through a call. The bit is kept only
      // in c, which leaves the registers to the values on the path from bit to bit.
      while (too_narrow(width)) {
        window = ((window & 0xFFFF) << 8) | next_coded_byte();
        shift_out(c & 1, bottom, width);
      }
      const predictor_step step = learn(m, base, at, static_cast<int>(c & 1));
      at = step.next;
      zero = step.zero;
    }
    write_byte(static_cast<int>(c & 0xFF));
  }
  decode_trailing_ff();
}
