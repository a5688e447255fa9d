// The arithmetic coder: encode arbitrary bytes, decode them, insist on the input back.
#include "codecs/statistical/arith.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(arith_encode, arith_decode, data, size);
  return 0;
}
