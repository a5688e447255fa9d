/*
 * Defines each thread's hook slots and stream window, and the out-of-line calls that publish a
 * cursor's window copy before a slot runs.
 */
#include "codec_io/hooks.h"

namespace {

// The slots before anyone fills them: an empty input, and nowhere to write.
std::uint8_t no_byte() {
  return 0xFF;
}
void drop_byte(int) {}
void no_reset() {}
std::int64_t no_size() {
  return 0;
}
int always_at_end() {
  return 1;
}

}  // namespace

constinit thread_local hook_slots hooks{no_byte, drop_byte, no_reset, no_size, always_at_end};
constinit thread_local stream_window buffered;

slot_result read_byte_through_slot(stream_window window) {
  buffered = window;
  // The slot runs before the result is built: braces evaluate left to right, so a call inside them
  // would follow the copy of buffered and lose the slot's refill.
  const int byte = hooks.read_byte();
  return {buffered, byte};
}

slot_result write_byte_through_slot(stream_window window, int value) {
  buffered = window;
  hooks.write_byte(value);
  // The 0 only fills the field; the cursor's write_byte ignores it.
  return {buffered, 0};
}

slot_result end_of_input_through_slot(stream_window window) {
  buffered = window;
  const int at_end = hooks.end_of_input();
  return {buffered, at_end};
}
