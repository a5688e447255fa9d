// "Add/Sub" (also bound to "XOR") and "Invert". The coded stream has exactly the source's
// length: output byte i is input byte i plus (or minus) password byte i mod L, modulo 256, or
// its complement. The key cycle starts at the password's first byte in every job.
#include "codecs/simple/ciphers.h"

#include <cstdint>
#include <cstring>

#include "codec_io/hooks.h"

namespace {

template <int sign>
void add_password(const char* password) {
  hook_cursor io;
  if (io.end_of_input()) return;
  const auto* key = reinterpret_cast<const unsigned char*>(password);
  const std::size_t length = std::strlen(password);
  // The index runs through the password instead of taking position mod length, so it stays
  // in range however long the source is.
  std::size_t index = 0;
  do {
    const unsigned char b = io.read_byte();
    io.write_byte((b + sign * key[index]) & 0xFF);
    if (++index == length) index = 0;
  } while (!io.end_of_input());
}

void invert() {
  hook_cursor io;
  while (!io.end_of_input()) io.write_byte(~io.read_byte() & 0xFF);
}

}  // namespace

void addsub_encode(const char* password) { add_password<+1>(password); }
void addsub_decode(const char* password) { add_password<-1>(password); }
void invert_encode() { invert(); }
void invert_decode() { invert(); }
