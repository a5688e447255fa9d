// The LZHUF decoder on arbitrary bytes: it ends, normally or through lib_error with code 3,
// and never writes more than the stream can describe.
#include "codecs/dictionary/lzhuf.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::decode_with_length_header(lzhuf_decode, data, size);
  return 0;
}
