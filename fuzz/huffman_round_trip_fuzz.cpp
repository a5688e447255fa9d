// The Huffman coder: encode arbitrary bytes (trace lines dropped), decode them, insist on the
// input back.
#include "codecs/statistical/huffman.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silent = (set_huffman_trace_output(nullptr), true);
  (void)silent;
  fuzz::round_trip(huffman_encode, huffman_decode, data, size);
  return 0;
}
