/*
 * Implements the hook slots over files: a byte goes through the global source_file or dest_file,
 * its counter is raised, and the label in display follows. The targets in display are dereferenced
 * without a test, so they must be set before the first byte moves.
 */
#include "engine/hooks.h"

#include "engine/frame.h"
#include "engine/strings.h"

hook_slots hooks{file_read_byte, file_write_byte, file_reset_input, file_input_size,
                 file_end_of_input};
std::int64_t bytes_read = 0;
std::int64_t bytes_written = 0;

input_stream source_file;
output_stream dest_file;
display_targets display;

void install_file_hooks() noexcept {
  hooks = hook_slots{file_read_byte, file_write_byte, file_reset_input, file_input_size,
                     file_end_of_input};
}

std::uint8_t file_read_byte() {
  // Counted before the read, so a call whose refill throws is counted too.
  ++bytes_read;
  int byte = source_file.get();
  display.progress_bar->step_it();
  display.read_label->set(bytes_read);
  // Past the end the result is the low 8 bits of the end-of-file indication.
  return static_cast<std::uint8_t>(byte);
}

void file_write_byte(int value) {
  ++bytes_written;
  dest_file.put(static_cast<std::uint8_t>(value & 0xFF));
  display.written_label->set(bytes_written);
}

void file_reset_input() {
  bytes_read = 0;
  source_file.rewind();
  main_window().send_status(string_id::position_reset);
  main_window().message_box("Reset");
}

std::int64_t file_input_size() { return source_file.length(); }

// An empty source is at its end at once, since 0 >= 0.
int file_end_of_input() { return source_file.position() >= source_file.length() ? 1 : 0; }
