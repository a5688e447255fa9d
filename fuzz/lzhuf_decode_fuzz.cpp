// The LZHUF decoder on arbitrary bytes: it ends, normally or through lib_error with code 3,
// and never writes more than the stream can describe.
#include "codecs/dictionary/lzhuf.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const memory_run run = run_in_memory(lzhuf_decode, std::span(data, size), fuzz::output_limit);
  if (run.output_limit_hit) fuzz::fail("decoder output beyond the limit");
  if (run.failed && run.code != lib_error_code::bad_input) fuzz::fail("lib_error with another code");
  // Never more than the length header asks for.
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4 && i < size; ++i) length |= std::uint64_t(data[i]) << (8 * i);
  if (run.output.size() > length) fuzz::fail("more output than the length header");
  if (size < 4 && !run.failed) fuzz::fail("a cut length header was accepted");
  return 0;
}
