// The rle1 decoder on arbitrary bytes: it ends, normally or with a malformed-input report.
#include "codecs/simple/rle1.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::decode_anything(rle1_decode, data, size);
  return 0;
}
