// The DMC decoder on arbitrary bytes: it ends, through lib_error or normally, within the
// output bound, and reads nothing past the end of its source.
#include "codecs/statistical/dmc.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  // The checks of fuzz::decode_anything, in the same run as the one for reads past the end.
  const memory_run run = run_in_memory(dmc_decode, std::span(data, size), fuzz::output_limit);
  if (run.output_limit_hit) fuzz::fail("decoder output beyond the limit");
  if (run.failed && run.code != lib_error_code::bad_input && run.code != lib_error_code::no_memory)
    fuzz::fail("unexpected lib_error code");
  if (run.reads_past_end != 0) fuzz::fail("DMC decoder read past the end of its source");
  return 0;
}
