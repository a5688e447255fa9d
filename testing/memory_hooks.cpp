#include "testing/memory_hooks.h"

#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace {

struct output_limit_reached {};

struct memory_state {
  std::span<const std::uint8_t> input;
  std::size_t position = 0;
  memory_run* run = nullptr;
  std::size_t limit = 0;
};

memory_state state;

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
