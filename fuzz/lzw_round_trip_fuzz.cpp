// LZW encode then decode on arbitrary bytes, and the same stream from a second encoding. When
// the first byte is odd the rest is stretched, each repetition changed, to some tens of
// kilobytes, so that streams cross the full dictionary and its CLEAR.
#include <cstring>
#include <vector>

#include "codecs/dictionary/lzw.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> source(data, data + size);
  if (size > 1 && (data[0] & 1)) {
    const std::size_t pattern = size - 1;
    const std::size_t stretched = 4096 + std::size_t(data[0]) * 64;
    source.resize(stretched);
    for (std::size_t i = 0; i < stretched; ++i)
      source[i] = static_cast<std::uint8_t>(data[1 + i % pattern] + i / pattern);
  }
  fuzz::round_trip(lzw_encode, lzw_decode, source.data(), source.size());
  return 0;
}
