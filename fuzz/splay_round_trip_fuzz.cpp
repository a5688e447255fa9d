// "Splay" encode then decode: the source must come back, and encoding it twice must give the
// same bytes (every job starts from the balanced tree).
#include <cstring>

#include "codecs/statistical/splay.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::round_trip(splay_encode, splay_decode, data, size);
  const memory_run first = run_in_memory(splay_encode, std::span(data, size), fuzz::output_limit);
  const memory_run second = run_in_memory(splay_encode, std::span(data, size), fuzz::output_limit);
  if (first.output != second.output) fuzz::fail("encoding twice gave different bytes");
  return 0;
}
