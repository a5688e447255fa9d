// Arbitrary bytes through the rle2 encoder and back through its decoder.
#include "codecs/simple/rle2.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(rle2_encode, rle2_decode, data, size);
  return 0;
}
