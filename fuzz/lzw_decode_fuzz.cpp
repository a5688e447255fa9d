// The LZW decoder on arbitrary bytes. Streams are more often well formed at the start when
// the first input byte picks whether a CLEAR code is put in front.
#include <vector>

#include "codecs/dictionary/lzw.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::decode_anything(lzw_decode, data, size);
  if (size > 0 && (data[0] & 1)) {
    // CLEAR in 9 bits is 80 0.......: the rest of the input follows from the ninth bit on.
    std::vector<std::uint8_t> led(size + 2);
    led[0] = 0x80;
    for (std::size_t i = 0; i < size; ++i) {
      led[i + 1] |= data[i] >> 1;
      led[i + 2] = static_cast<std::uint8_t>(data[i] << 7);
    }
    fuzz::decode_anything(lzw_decode, led.data(), led.size());
  }
  return 0;
}
