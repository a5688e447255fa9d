// The 4-byte length header that starts an LZARI or LZHUF stream (the source length, least
// significant byte first), and the encoder's frame around it: the header, then for a source
// that is not empty the window loop over it from its first byte with a fresh model, then the
// coder's last bits.
#pragma once

#include <cstdint>

#include "codec_io/hooks.h"
#include "codec_io/le_fields.h"
#include "codecs/common/window_loop.h"

namespace dictionary {

inline constexpr int length_header_bytes = 4;

inline std::uint32_t read_length_header(const char* decoder_name) {
  return static_cast<std::uint32_t>(
      read_le(length_header_bytes, "Bad input file: the four-byte length header is cut short",
              decoder_name));
}

// start_model sets up the coder's model for the job; coder has literal, match and finish.
template <class Tree, class Coder, class StartModel>
void encode_with_length_header(Coder& coder, StartModel start_model) {
  const auto length = static_cast<std::uint32_t>(input_size());
  write_le(length, length_header_bytes);
  if (length == 0) return;
  reset_input();
  start_model();
  run_window_loop<Tree>(coder);
  coder.finish();
}

}  // namespace dictionary
