// xx_encode then xx_decode gives the input back, and encoding is the same every time.
#include "codecs/simple/uu_xx.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(xx_encode, xx_decode, data, size);
  return 0;
}
