// The DMC decoder on arbitrary bytes: it ends, through lib_error or normally, within the
// output bound, and reads nothing past the end of its source.
#include "codecs/statistical/dmc.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run run = fuzz::decode_anything(dmc_decode, data, size);
  if (run.reads_past_end != 0) fuzz::fail("DMC decoder read past the end of its source");
  return 0;
}
