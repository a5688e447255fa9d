#include "frame/job_hooks.h"

#include "frame/engine.h"
#include "frame/large_pages.h"
#include "frame/strings.h"

job_streams& job_io() noexcept {
  return job_state<job_streams>::current();
}

namespace {

// The position after n more steps: each step adds the step, and a step past the upper bound
// starts the bar over from the lower bound.
void advance_progress(job_streams::live_progress& p, std::int64_t n) noexcept {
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
  job_streams& io = job_io();
  if (io.source_file.is_open()) io.bytes_read = io.source_file.position() + io.reads_past_end;
  if (io.dest_file.is_open()) io.bytes_written = io.dest_file.total();
}

void start_display() noexcept {
  job_streams& io = job_io();
  io.reads_past_end = 0;
  io.progress = job_streams::live_progress{};
  progress_model* bar = io.display.progress_bar;
  if (!bar) return;
  io.progress.position = bar->position();
  io.progress.lower = bar->lower();
  io.progress.upper = bar->upper();
  io.progress.step = bar->step();
  io.progress.reads_shown = io.bytes_read;
}

void publish_display() noexcept {
  settle_counters();
  job_streams& io = job_io();
  advance_progress(io.progress, io.bytes_read - io.progress.reads_shown);
  io.progress.reads_shown = io.bytes_read;
  if (io.display.read_label) io.display.read_label->set(io.bytes_read);
  if (io.display.written_label) io.display.written_label->set(io.bytes_written);
  if (io.display.progress_bar) io.display.progress_bar->set_position(io.progress.position);
}

void tell_progress(bool final) {
  job_streams& io = job_io();
  if (!io.listener) return;
  settle_counters();
  if (io.listener->on_progress(io.bytes_read - io.reads_past_end, io.bytes_written, final)) {
    io.stopped_by_listener = true;
    throw job_stopped{};
  }
}

void install_job_hooks() noexcept {
  use_large_pages();
  hooks =
      hook_slots{job_read_byte, job_write_byte, job_reset_input, job_input_size, job_end_of_input};
}

std::uint8_t job_read_byte() {
  job_streams& io = job_io();
  if (io.source_file.has_buffered()) return io.source_file.take();
  const int byte = io.source_file.get();
  if (byte < 0) ++io.reads_past_end;
  publish_display();
  if (byte >= 0) tell_progress(false);
  // Past the end the result is the low 8 bits of the end-of-file indication.
  return static_cast<std::uint8_t>(byte);
}

namespace {
[[gnu::noinline, gnu::cold]] void write_through_flush(int value) {
  publish_display();
  output_stream& dest = job_io().dest_file;
  dest.flush();
  tell_progress(false);
  dest.store(static_cast<std::uint8_t>(value & 0xFF));
}
}  // namespace

void job_write_byte(int value) {
  output_stream& dest = job_io().dest_file;
  if (dest.has_room()) {
    dest.store(static_cast<std::uint8_t>(value & 0xFF));
    return;
  }
  write_through_flush(value);
}

void job_reset_input() {
  // The label keeps the count of the first pass until the next read shows 1.
  publish_display();
  job_streams& io = job_io();
  io.earlier_reads += io.bytes_read;
  io.earlier_reads_past_end += io.reads_past_end;
  ++io.resets;
  io.source_file.rewind();
  io.reads_past_end = 0;
  io.bytes_read = 0;
  io.progress.reads_shown = 0;
  if (io.window) {
    io.window->send_status(string_id::position_reset);
    io.window->message_box("Reset");
  }
}

std::int64_t job_input_size() {
  return job_io().source_file.length();
}

int job_end_of_input() {
  return job_io().source_file.at_end() ? 1 : 0;
}
