// The arithmetic decoder on arbitrary bytes. The announced length is cut to less than 128 KiB so
// that a one-value model, which decodes without reading, stays quick; the decoder must then
// give exactly that many bytes or reject the stream with code 3.
#include <vector>

#include "codecs/statistical/arith.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> stream(data, data + size);
  std::uint64_t announced = 0;
  if (stream.size() >= 8) {
    stream[2] &= 0x01;
    for (int i = 3; i < 8; ++i) stream[i] = 0;
    for (int i = 0; i < 8; ++i) announced |= std::uint64_t(stream[i]) << (8 * i);
  }
  const memory_run run = fuzz::decode_anything(arith_decode, stream.data(), stream.size());
  if (run.failed) {
    if (run.code != lib_error_code::bad_input) fuzz::fail("lib_error with an unexpected code");
  } else if (run.output.size() != (stream.size() >= 8 ? announced : 0)) {
    fuzz::fail("decoder gave another length than the header announces");
  }
  return 0;
}
