// The five routines through which every codec reads its source and writes its destination.
// A codec never opens, positions or closes a file: it calls these wrappers, which go through
// the hook slots that the job runner (or a test, or a fuzz target) fills before each job.
//
//   read_byte()      the next source byte; past the end 0xFF, still counted
//   write_byte(v)    writes the low 8 bits of v
//   reset_input()    starts the source over at its first byte
//   input_size()     the source length in bytes
//   end_of_input()   1 once every source byte has been read, else 0
#pragma once

#include <cstdint>

struct hook_slots {
  std::uint8_t (*read_byte)();
  void (*write_byte)(int value);
  void (*reset_input)();
  std::int64_t (*input_size)();
  int (*end_of_input)();
};

extern hook_slots hooks;

// The job's two counters: read_byte calls since the job began or since the last reset_input,
// and write_byte calls since the job began. Zero between jobs.
extern std::int64_t bytes_read;
extern std::int64_t bytes_written;

// The buffers of the file-backed job streams, as the wrappers below see them. While a job's
// streams are open, a byte already in the source buffer is taken, and a byte that fits into
// the destination buffer is stored, right here with the counter kept; everything else (a
// refill, a flush, the end of the input, any other set of hooks) goes through the slots.
// Where no stream is open the window is empty and every call reaches its slot.
struct stream_window {
  const std::uint8_t* in_next = nullptr;
  const std::uint8_t* in_end = nullptr;
  // Before this point the source has not reached its measured length.
  const std::uint8_t* in_end_mark = nullptr;
  std::uint8_t* out_next = nullptr;
  std::uint8_t* out_limit = nullptr;
};
extern stream_window buffered;

inline std::uint8_t read_byte() {
  if (buffered.in_next < buffered.in_end) {
    ++bytes_read;
    return *buffered.in_next++;
  }
  return hooks.read_byte();
}
inline void write_byte(int value) {
  if (buffered.out_next < buffered.out_limit) {
    ++bytes_written;
    *buffered.out_next++ = static_cast<std::uint8_t>(value);
    return;
  }
  hooks.write_byte(value);
}
inline void reset_input() { hooks.reset_input(); }
inline std::int64_t input_size() { return hooks.input_size(); }
inline int end_of_input() {
  return buffered.in_next < buffered.in_end_mark ? 0 : hooks.end_of_input();
}
