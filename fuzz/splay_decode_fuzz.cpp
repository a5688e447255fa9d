// The "Splay" decoder on arbitrary bytes: it must end, normally or with lib_error code 3, and
// never write more than eight bytes per input byte, whatever length the header announces.
#include "codecs/statistical/splay.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const memory_run run = fuzz::decode_anything(splay_decode, data, size);
  if (run.output.size() > 8 * size) fuzz::fail("decoder output beyond eight bytes per input byte");
  if (run.failed && run.code != lib_error_code::bad_input) fuzz::fail("unexpected lib_error code");
  if (run.reads_past_end != 0) fuzz::fail("decoder read past the end of its input");
  return 0;
}
