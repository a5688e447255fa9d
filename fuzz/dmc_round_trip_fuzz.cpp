// DMC encode then decode. The first input byte asks for a run of 0xFF bytes after the rest,
// since trailing 0xFF bytes are where the end marker needs help; encoding twice must give the
// same bytes.
#include <vector>

#include "codecs/statistical/dmc.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> source(data + 1, data + size);
  source.insert(source.end(), data[0] % 64, 0xFF);
  fuzz::round_trip(dmc_encode, dmc_decode, source.data(), source.size());
  return 0;
}
