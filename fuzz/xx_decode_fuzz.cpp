// xx_decode on arbitrary bytes. Where it accepts the text, the same text with every alphabet
// character replaced by the UU character of the same value must decode to the same bytes
// under uu_decode: the two decoders take lines the same way.
#include <cstring>
#include <vector>

#include "codecs/simple/uu_xx.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char xx_chars[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::uint8_t as_uu(std::uint8_t character) {
  const char* found = character ? std::strchr(xx_chars, character) : nullptr;
  if (!found) return character;
  const int value = static_cast<int>(found - xx_chars);
  return static_cast<std::uint8_t>(value == 0 ? '`' : value + 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::decode_anything(xx_decode, data, size);
  const memory_run xx = run_in_memory(xx_decode, std::span(data, size), fuzz::output_limit);
  if (xx.reads_past_end != 0) fuzz::fail("xx_decode read past the end");
  if (xx.failed) return 0;
  std::vector<std::uint8_t> uu_text(data, data + size);
  for (std::uint8_t& character : uu_text) character = as_uu(character);
  const memory_run uu = run_in_memory(uu_decode, uu_text, fuzz::output_limit);
  if (uu.output != xx.output) fuzz::fail("xx_decode and uu_decode disagree");
  return 0;
}
