/*
 * Runs a codec routine against memory by swapping the global hook slots and stream window, then
 * putting both back. The plain run sends each byte through a hook; the windowed run lends the
 * codec small stretches of input and output, which it may use directly between hook calls. Both
 * keep their bookkeeping in thread-local state that points at the caller's result, so it is valid
 * only during the run. Coding errors and the output limit end the routine by exception and are
 * recorded in the result.
 */
#include "testing/memory_hooks.h"

#include <algorithm>

#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace {

// Thrown through the codec to unwind it. It is a type of its own so that reaching the limit is not
// recorded as a coding failure.
struct output_limit_reached {};

struct memory_state {
  std::span<const std::uint8_t> input;
  std::size_t position = 0;
  memory_run* run = nullptr;
  std::size_t limit = 0;
};

// Each thread runs its own codec in memory.
thread_local memory_state state;

std::uint8_t memory_read_byte() {
  ++state.run->reads;
  if (state.position < state.input.size()) return state.input[state.position++];
  ++state.run->reads_past_end;
  return 0xFF;
}

void memory_write_byte(int value) {
  if (state.run->output.size() >= state.limit) throw output_limit_reached{};
  state.run->output.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void memory_reset_input() {
  state.position = 0;
  ++state.run->resets;
}

std::int64_t memory_input_size() {
  return static_cast<std::int64_t>(state.input.size());
}

int memory_end_of_input() {
  return state.position >= state.input.size() ? 1 : 0;
}

}  // namespace

memory_run run_in_memory(const std::function<void()>& routine, std::span<const std::uint8_t> input,
                         std::size_t output_limit) {
  memory_run run;
  const hook_slots saved = hooks;
  // No job stream is open, but make sure every call reaches the memory hooks.
  const stream_window saved_window = buffered;
  // An empty window leaves no bytes to take or room to store directly.
  buffered = stream_window{};
  state = memory_state{input, 0, &run, output_limit};
  hooks = hook_slots{memory_read_byte, memory_write_byte, memory_reset_input, memory_input_size,
                     memory_end_of_input};
  try {
    routine();
  } catch (const coding_error& error) {
    run.failed = true;
    run.code = error.code;
    run.report = error.report;
  } catch (const output_limit_reached&) {
    run.output_limit_hit = true;
  }
  hooks = saved;
  buffered = saved_window;
  return run;
}

namespace {

struct windowed_state {
  std::span<const std::uint8_t> input;
  std::size_t window = 1;
  memory_run* run = nullptr;
  std::size_t limit = 0;
  std::vector<std::uint8_t> out_buffer;
  std::int64_t consumed_before = 0;  // bytes consumed in passes before the last reset
};

thread_local windowed_state lent;

const octet* input_at(std::size_t offset) {
  return reinterpret_cast<const octet*>(lent.input.data()) + offset;
}
// Worked out from in_next, which the codec may move without calling a hook.
std::size_t input_position() {
  return static_cast<std::size_t>(buffered.in_next - input_at(0));
}

// Lends the next input window; false at the end of the input.
bool lend_input() {
  const std::size_t at = input_position();
  if (at >= lent.input.size()) return false;
  // The window starts where the codec stands: with window 4, ten bytes are lent as 0-4, 4-8 and
  // 8-10.
  const std::size_t end = std::min(lent.input.size(), at + lent.window);
  buffered.in_end = buffered.in_end_mark = input_at(end);
  return true;
}

// Moves what the codec stored in the output window into the run's output.
void take_output() {
  octet* const start = reinterpret_cast<octet*>(lent.out_buffer.data());
  const auto stored = static_cast<std::size_t>(buffered.out_next - start);
  // The check comes before the copy, so a window that would pass the limit is left out whole.
  if (lent.run->output.size() + stored > lent.limit) throw output_limit_reached{};
  lent.run->output.insert(lent.run->output.end(), lent.out_buffer.data(),
                          lent.out_buffer.data() + stored);
  buffered.out_next = start;
}

std::uint8_t windowed_read_byte() {
  if (lend_input()) return static_cast<std::uint8_t>(*buffered.in_next++);
  ++lent.run->reads_past_end;
  return 0xFF;
}

void windowed_write_byte(int value) {
  // Emptying the window first makes room for this byte, as the buffer holds at least one.
  take_output();
  *buffered.out_next++ = static_cast<octet>(value & 0xFF);
}

void windowed_reset_input() {
  // The position must be added before the pointers go back to the start, or the bytes of this pass
  // would be missing from reads.
  lent.consumed_before += static_cast<std::int64_t>(input_position());
  buffered.in_next = buffered.in_end = buffered.in_end_mark = input_at(0);
  ++lent.run->resets;
}

std::int64_t windowed_input_size() {
  return static_cast<std::int64_t>(lent.input.size());
}

int windowed_end_of_input() {
  return lend_input() ? 0 : 1;
}

}  // namespace

memory_run run_in_memory_windowed(const std::function<void()>& routine,
                                  std::span<const std::uint8_t> input, std::size_t window,
                                  std::size_t output_limit) {
  memory_run run;
  const hook_slots saved = hooks;
  const stream_window saved_window = buffered;
  // A window of 0 would leave no room for progress, so it becomes 1.
  lent = windowed_state{input, window == 0 ? 1 : window, &run, output_limit, {}, 0};
  lent.out_buffer.resize(lent.window);
  octet* const out = reinterpret_cast<octet*>(lent.out_buffer.data());
  // The input window starts empty, so the first read goes to the slot, which lends the first
  // stretch.
  buffered = stream_window{input_at(0), input_at(0), input_at(0), out, out + lent.window};
  hooks = hook_slots{windowed_read_byte, windowed_write_byte, windowed_reset_input,
                     windowed_input_size, windowed_end_of_input};
  try {
    routine();
    // The last, partly filled window is still in the buffer when the routine returns.
    take_output();
  } catch (const coding_error& error) {
    run.failed = true;
    run.code = error.code;
    run.report = error.report;
    // What was written before the failure is kept, as a file keeps it.
    try {
      take_output();
    } catch (const output_limit_reached&) {
      run.output_limit_hit = true;
    }
  } catch (const output_limit_reached&) {
    run.output_limit_hit = true;
  }
  // Ten bytes read in full, reset, then read again with 3 reads past the end give 10 + 10 + 3 =
  // 23.
  run.reads =
      lent.consumed_before + static_cast<std::int64_t>(input_position()) + run.reads_past_end;
  hooks = saved;
  buffered = saved_window;
  return run;
}
