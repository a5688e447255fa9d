// LZHUF: arbitrary input encodes and decodes back to itself, and encoding it again after
// other jobs gives the same bytes, and so does encoding it on several threads.
#include "codecs/dictionary/lzhuf.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/parallel_window_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run coded = fuzz::round_trip(lzhuf_encode, lzhuf_decode, data, size);
  fuzz::same_on_threads(lzhuf_encode, data, size, coded);
  return 0;
}
