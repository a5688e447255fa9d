// The Huffman decoder on arbitrary bytes: it ends normally or with code 3, and since every
// code is at least one bit long it never gives more bytes than the input has bits.
#include "codecs/statistical/huffman.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run run = fuzz::decode_anything(huffman_decode, data, size);
  if (run.output.size() > 8 * size) fuzz::fail("decoder output beyond what the input can hold");
  if (run.failed && run.code != lib_error_code::bad_input)
    fuzz::fail("lib_error with an unexpected code");
  return 0;
}
