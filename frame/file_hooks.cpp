#include "frame/file_hooks.h"

#include "frame/large_pages.h"
#include "frame/strings.h"

std::int64_t bytes_read = 0;
std::int64_t bytes_written = 0;

input_stream source_file(buffered);
output_stream dest_file(buffered);
display_targets display;

namespace {

// The display is fed from plain counters that only the worker touches. The shared models get
// the latest values whenever a stream buffer is refilled or flushed (every 64 KiB read or
// written) and at every event a reader may look at: a reset, the end of the job, a failure.
// A window polls far less often than that.
struct live_progress {
  std::int64_t position = 0;
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t step = 0;
  std::int64_t reads_shown = 0;  // bytes_read when the position was last brought up to date
};
live_progress progress;

// Reads since the last reset that found the source at its end: they do not move its position.
std::int64_t reads_past_end = 0;

// The position after n more steps: each step adds the step, and a step past the upper bound
// starts the bar over from the lower bound.
void advance_progress(std::int64_t n) noexcept {
  live_progress& p = progress;
  if (n <= 0) return;
  if (p.step <= 0) {
    p.position += n * p.step;
    return;
  }
  const std::int64_t room = p.position <= p.upper ? (p.upper - p.position) / p.step : 0;
  if (p.position <= p.upper && n <= room) {
    p.position += n * p.step;
    return;
  }
  n -= (p.position <= p.upper ? room : 0) + 1;
  p.position = p.lower;
  if (p.upper < p.lower) return;
  const std::int64_t cycle = (p.upper - p.lower) / p.step + 1;
  p.position += (n % cycle) * p.step;
}

}  // namespace

void settle_counters() noexcept {
  if (source_file.is_open()) bytes_read = source_file.position() + reads_past_end;
  if (dest_file.is_open()) bytes_written = dest_file.total();
}

void start_display() noexcept {
  reads_past_end = 0;
  progress = live_progress{};
  if (!display.progress_bar) return;
  progress.position = display.progress_bar->position();
  progress.lower = display.progress_bar->lower();
  progress.upper = display.progress_bar->upper();
  progress.step = display.progress_bar->step();
  progress.reads_shown = bytes_read;
}

void publish_display() noexcept {
  settle_counters();
  advance_progress(bytes_read - progress.reads_shown);
  progress.reads_shown = bytes_read;
  if (display.read_label) display.read_label->set(bytes_read);
  if (display.written_label) display.written_label->set(bytes_written);
  if (display.progress_bar) display.progress_bar->set_position(progress.position);
}

void install_file_hooks() noexcept {
  use_large_pages();
  hooks = hook_slots{file_read_byte, file_write_byte, file_reset_input, file_input_size,
                     file_end_of_input};
}

std::uint8_t file_read_byte() {
  if (source_file.has_buffered()) return source_file.take();
  const int byte = source_file.get();
  if (byte < 0) ++reads_past_end;
  publish_display();
  // Past the end the result is the low 8 bits of the end-of-file indication.
  return static_cast<std::uint8_t>(byte);
}

namespace {
[[gnu::noinline, gnu::cold]] void write_through_flush(int value) {
  publish_display();
  dest_file.flush();
  dest_file.store(static_cast<std::uint8_t>(value & 0xFF));
}
}  // namespace

void file_write_byte(int value) {
  if (dest_file.has_room()) {
    dest_file.store(static_cast<std::uint8_t>(value & 0xFF));
    return;
  }
  write_through_flush(value);
}

void file_reset_input() {
  // The label keeps the count of the first pass until the next read shows 1.
  publish_display();
  source_file.rewind();
  reads_past_end = 0;
  bytes_read = 0;
  progress.reads_shown = 0;
  main_window().send_status(string_id::position_reset);
  main_window().message_box("Reset");
}

std::int64_t file_input_size() {
  return source_file.length();
}

int file_end_of_input() {
  return source_file.at_end() ? 1 : 0;
}
