// LZSS: arbitrary input encodes and decodes back to itself, and encoding it again after
// other jobs gives the same bytes.
#include <cstring>

#include "codecs/dictionary/lzss.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(lzss_encode, lzss_decode, data, size);
  const memory_run first = run_in_memory(lzss_encode, std::span(data, size), fuzz::output_limit);
  run_in_memory(lzss_decode, std::span(data, size), fuzz::output_limit);
  const memory_run again = run_in_memory(lzss_encode, std::span(data, size), fuzz::output_limit);
  if (first.output != again.output) fuzz::fail("a second encoding gave other bytes");
  return 0;
}
