// The engine's side of the hooks: a job's two streams, its counters and display targets, and
// the five routines that the engine puts into the hook slots. The streams read and write
// through devices (a descriptor, memory, callbacks), so the same routines serve every job.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"
#include "codec_io/job_state.h"
#include "frame/streams.h"
#include "frame/window_services.h"

class progress_listener;

struct display_targets {
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  progress_model* progress_bar = nullptr;
};

// What the hooks work on for one job: its two streams, its counters and its display. A
// job owns one and binds it to the thread it runs on (job_state<job_streams>, from
// codec_io/job_state.h); the hooks reach the bound one through job_io(). It must be
// created on the job's thread: its streams lend their buffers to that thread's hook window.
struct job_streams {
  // The counters: read_byte calls since the job began or since the last reset_input, and
  // write_byte calls since the job began. While the streams are open they are derived from
  // the streams' positions rather than counted byte by byte, and brought up to date by
  // settle_counters() (called at every buffer refill and flush, at a reset, and whenever they
  // are shown).
  std::int64_t bytes_read = 0;
  std::int64_t bytes_written = 0;
  input_stream source_file{buffered};
  output_stream dest_file{buffered};
  display_targets display;
  // The window whose status line and boxes the job uses (a reset shows one); null: none.
  window_services* window = nullptr;
  // Told of the counts at every buffer; it may stop the job.
  progress_listener* listener = nullptr;
  bool stopped_by_listener = false;

  // The progress position is fed from plain counters that only the job's thread touches; the
  // shared models get the latest values at every refill and flush and at every event a reader
  // may look at: a reset, the end of the job, a failure.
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
  // The passes before the last reset: their reads (past the end included) and reads past the
  // end, and how many resets there were.
  std::int64_t earlier_reads = 0;
  std::int64_t earlier_reads_past_end = 0;
  int resets = 0;
};

// The job streams bound to this thread.
job_streams& job_io() noexcept;

void settle_counters() noexcept;
// Takes the progress bar's range, step and position as the job begins.
void start_display() noexcept;
// Puts the current counts and progress position into the display targets.
void publish_display() noexcept;

// Tells the listener the counts; throws job_stopped when it asks the job to stop.
void tell_progress(bool final);

// Fills the hook slots with the stream-backed routines below.
void install_job_hooks() noexcept;

std::uint8_t job_read_byte();
void job_write_byte(int value);
void job_reset_input();
std::int64_t job_input_size();
int job_end_of_input();
