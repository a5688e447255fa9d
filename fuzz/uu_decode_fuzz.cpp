// uu_decode on arbitrary bytes: it takes every byte, so it must end normally, never through
// lib_error, and write at most 63 bytes for each line it reads.
#include "codecs/simple/uu_xx.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run run = fuzz::decode_anything(uu_decode, data, size);
  if (run.failed) fuzz::fail("uu_decode reported an error");
  if (run.reads_past_end != 0) fuzz::fail("uu_decode read past the end");
  if (run.output.size() > 63 * size) fuzz::fail("uu_decode wrote more than 63 bytes a line");
  return 0;
}
