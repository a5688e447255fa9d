// Arbitrary bytes through the rle1 encoder and back through its decoder.
#include "codecs/simple/rle1.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(rle1_encode, rle1_decode, data, size);
  return 0;
}
