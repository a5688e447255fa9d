// The LZSS decoder on arbitrary bytes: it ends, normally or through lib_error with code 3,
// and never writes more than the stream can describe.
#include "codecs/dictionary/lzss.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run run = fuzz::decode_anything(lzss_decode, data, size);
  // Any byte sequence decodes, to at most 18 bytes for every two input bytes.
  if (run.failed) fuzz::fail("the decoder refused input that has no invalid form");
  if (run.output.size() > 9 * size) fuzz::fail("more output than the input can describe");
  return 0;
}
