// The hex decoder on arbitrary bytes: it ends, normally or with a malformed-input report, and
// never writes more than one byte per two input bytes.
#include "codecs/simple/hex_nibble.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (fuzz::decode_anything(hex_decode, data, size).output.size() > size / 2)
    fuzz::fail("hex decoder wrote more than one byte per digit pair");
  return 0;
}
