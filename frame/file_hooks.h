// The job frame's side of the hooks: the two job streams, the display targets and the five
// routines that the runner puts into the hook slots.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"
#include "frame/streams.h"
#include "frame/window_services.h"

// The job's two counters: read_byte calls since the job began or since the last reset_input,
// and write_byte calls since the job began. Zero between jobs. While the job streams are open
// they are derived from the streams' positions rather than counted byte by byte, and brought
// up to date by settle_counters() (which the frame calls at every buffer refill and flush, at
// a reset, and whenever it shows or clears them).
extern std::int64_t bytes_read;
extern std::int64_t bytes_written;
void settle_counters() noexcept;

// The job streams lend their buffers to the hook wrappers (the window of codec_io/hooks.h).
extern input_stream source_file;
extern output_stream dest_file;

struct display_targets {
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  progress_model* progress_bar = nullptr;
};
extern display_targets display;

// Takes the progress bar's range, step and position as the job begins.
void start_display() noexcept;
// Puts the current counts and progress position into the display targets.
void publish_display() noexcept;

// Fills the hook slots with the file-backed routines below.
void install_file_hooks() noexcept;

std::uint8_t file_read_byte();
void file_write_byte(int value);
void file_reset_input();
std::int64_t file_input_size();
int file_end_of_input();
