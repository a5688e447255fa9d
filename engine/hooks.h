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

inline std::uint8_t read_byte() { return hooks.read_byte(); }
inline void write_byte(int value) { hooks.write_byte(value); }
inline void reset_input() { hooks.reset_input(); }
inline std::int64_t input_size() { return hooks.input_size(); }
inline int end_of_input() { return hooks.end_of_input(); }

// The job's two counters: read_byte calls since the job began or since the last reset_input,
// and write_byte calls since the job began. Zero between jobs.
extern std::int64_t bytes_read;
extern std::int64_t bytes_written;
