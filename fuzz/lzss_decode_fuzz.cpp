// The LZSS decoder on arbitrary bytes: it ends, normally or through lib_error with code 3,
// and never writes more than the stream can describe.
#include "codecs/dictionary/lzss.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const memory_run run = run_in_memory(lzss_decode, std::span(data, size), fuzz::output_limit);
  if (run.output_limit_hit) fuzz::fail("decoder output beyond the limit");
  if (run.failed && run.code != lib_error_code::bad_input) fuzz::fail("lib_error with another code");
  // Any byte sequence decodes, to at most 18 bytes for every two input bytes.
  if (run.failed) fuzz::fail("the decoder refused input that has no invalid form");
  if (run.output.size() > 9 * size) fuzz::fail("more output than the input can describe");
  return 0;
}
