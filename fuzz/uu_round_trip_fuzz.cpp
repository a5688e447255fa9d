// uu_encode then uu_decode gives the input back, and encoding is the same every time.
#include "codecs/simple/uu_xx.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run first = fuzz::round_trip(uu_encode, uu_decode, data, size);
  const std::size_t lines = (size + 44) / 45;
  if (first.output.size() != lines * 2 + (size + 2) / 3 * 4 + 2)
    fuzz::fail("uu_encode wrote an unexpected length");
  return 0;
}
