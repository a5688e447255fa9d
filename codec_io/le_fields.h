// Little-endian fields of a coded stream's header: a number of `bytes` bytes, least
// significant byte first.
#pragma once

#include <cstdint>

#include "codec_io/error.h"
#include "codec_io/hooks.h"

inline void write_le(std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) write_byte(static_cast<int>((value >> (8 * i)) & 0xFF));
}

// Reads the field; an input that ends inside it is malformed, reported with the message and
// the routine's name.
inline std::uint64_t read_le(int bytes, const char* message, const char* function) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    if (end_of_input()) lib_error(message, function, lib_error_code::bad_input);
    value |= std::uint64_t{read_byte()} << (8 * i);
  }
  return value;
}
