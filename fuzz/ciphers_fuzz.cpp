// The ciphers: the first input byte picks the password length, the next bytes are the
// password (stopping at a zero byte), the rest is the source.
#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/simple/ciphers.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t key_length = std::min<std::size_t>(data[0] % 17 + 1, size - 1);
  std::string password(reinterpret_cast<const char*>(data + 1), key_length);
  password.resize(std::strlen(password.c_str()));  // a password ends at its first zero byte
  const std::uint8_t* source = data + 1 + key_length;
  const std::size_t source_size = size - 1 - key_length;
  if (password.empty()) password.assign(1, 'k');
  fuzz::round_trip([&] { addsub_encode(password.c_str()); },
                   [&] { addsub_decode(password.c_str()); }, source, source_size);
  fuzz::round_trip(invert_encode, invert_decode, source, source_size);
  return 0;
}
