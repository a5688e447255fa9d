// "RLE Method 2": a two-pass run-length coder with an escape byte, the least frequent value of
// the source (docs/formats.md). The encoder reads its source twice.
// Decoder: a file that holds a marker and no token, or a token cut short by the end of the
// file, is malformed input (code 3), not a run completed with bytes read past the end; it never
// reads past the end of its input.
#pragma once

#include <cstdint>
#include <span>

void rle2_encode();
void rle2_decode();

// The marker the encoder picks from the first pass's counts: the least frequent value, the
// lowest one among equals.
std::uint8_t rle2_marker(std::span<const std::uint64_t, 256> counts);
