// Arbitrary bytes through the hex encoder and back; the Nibble-Byte encoder, which has no way
// back, is checked to write its two bytes for every input byte.
#include "codecs/simple/hex_nibble.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(hex_encode, hex_decode, data, size);
  const memory_run pairs = run_in_memory(nibble_encode, std::span(data, size));
  if (pairs.failed || pairs.output.size() != 2 * size)
    fuzz::fail("nibble output is not two bytes per byte");
  for (std::size_t i = 0; i < size; ++i) {
    if (pairs.output[2 * i] != ((data[i] & 0xF0) | 0x04) ||
        pairs.output[2 * i + 1] != ((data[i] & 0x0F) | 0x04))
      fuzz::fail("nibble pair does not carry its byte");
  }
  return 0;
}
