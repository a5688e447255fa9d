// Runs a codec routine over bytes in memory instead of files: for tests, fuzz targets and
// micro-benchmarks. The run is an engine job (frame/engine.h) from the bytes to a block of
// memory, so the hooks behave as in every other job (0xFF past the end, counted; reset_input
// starts the input over). Runs on different threads are independent of each other.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct memory_run {
  std::vector<std::uint8_t> output;
  bool failed = false;  // lib_error was called
  int code = 0;         // its code
  std::string report;   // its report
  bool output_limit_hit = false;
  std::int64_t reads = 0;  // read_byte calls over the whole run, past the end included
  std::int64_t reads_past_end = 0;
  int resets = 0;
};

// Runs routine with the input, lent in windows of 64 KiB; output beyond output_limit bytes
// stops the run (output_limit_hit), and what it holds then is what was written before the
// window that would have passed the limit. The hook slots are put back as they were afterwards.
memory_run run_in_memory(const std::function<void()>& routine, std::span<const std::uint8_t> input,
                         std::size_t output_limit = std::size_t(1) << 30);

// The same run with windows of window bytes onto the input and onto the output: every window
// edge is a place where the codecs' inline and block paths hand over to the slots (with a
// window of 1, every byte goes through them).
// Whatever the window, the run must give what run_in_memory gives (reads counts the bytes
// consumed plus the reads past the end).
memory_run run_in_memory_windowed(const std::function<void()>& routine,
                                  std::span<const std::uint8_t> input, std::size_t window,
                                  std::size_t output_limit = std::size_t(1) << 30);
