// LZHUF: arbitrary input encodes and decodes back to itself, and encoding it again after
// other jobs gives the same bytes.
#include "codecs/dictionary/lzhuf.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(lzhuf_encode, lzhuf_decode, data, size);
  return 0;
}
