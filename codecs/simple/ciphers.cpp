// "Add/Sub" (also bound to "XOR") and "Invert". The coded stream has exactly the source's
// length: output byte i is input byte i plus (or minus) password byte i mod L, modulo 256, or
// its complement. The key cycle starts at the password's first byte in every job.
#include "codecs/simple/ciphers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec_io/blocks.h"
#include "codec_io/hooks.h"

namespace {

// The job keeps the key repeated from its first byte on, so that the key byte for source
// position i of a chunk that starts at key index k is repeated_key[k + i]: a chunk of up to
// chunk_bytes codes in one plain loop that the compiler can vectorise.
constexpr std::size_t chunk_bytes = 4096;
constexpr std::size_t longest_repeated_key = 4096;

template <int sign>
void add_password(const char* password) {
  const auto* key = reinterpret_cast<const unsigned char*>(password);
  const std::size_t length = std::strlen(password);
  if (length == 0) {
    // Nothing to add: the runner refuses such a job unless the source is empty.
    code_in_blocks<1>(
        [](const std::uint8_t* in, std::size_t n, std::uint8_t* out) { std::memcpy(out, in, n); },
        [](std::uint8_t b) { write_byte(b); });
    return;
  }
  const bool repeated = length <= longest_repeated_key;
  std::uint8_t repeated_key[longest_repeated_key + chunk_bytes];
  if (repeated)
    for (std::size_t i = 0; i < length + chunk_bytes; ++i) repeated_key[i] = key[i % length];
  // The index runs through the password instead of taking position mod length, so it stays
  // in range however long the source is.
  std::size_t index = 0;
  auto code = [&](std::uint8_t b) {
    const auto coded = static_cast<std::uint8_t>(b + sign * key[index]);
    if (++index == length) index = 0;
    return coded;
  };
  code_in_blocks<1>(
      [&](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        if (!repeated) {
          for (std::size_t i = 0; i < n; ++i) out[i] = code(in[i]);
          return;
        }
        for (std::size_t done = 0; done < n;) {
          const std::size_t chunk = std::min(n - done, chunk_bytes);
          const std::uint8_t* k = repeated_key + index;
          for (std::size_t i = 0; i < chunk; ++i)
            out[done + i] = static_cast<std::uint8_t>(in[done + i] + sign * k[i]);
          index = (index + chunk) % length;
          done += chunk;
        }
      },
      [&](std::uint8_t b) { write_byte(code(b)); });
}

void invert() {
  code_in_blocks<1>(
      [](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
      },
      [](std::uint8_t b) { write_byte(~b & 0xFF); });
}

}  // namespace

void addsub_encode(const char* password) {
  add_password<+1>(password);
}
void addsub_decode(const char* password) {
  add_password<-1>(password);
}
void invert_encode() {
  invert();
}
void invert_decode() {
  invert();
}
