// "LZHUF": a 4-byte length header (least significant byte first), then LZSS literals and
// match lengths in an adaptive Huffman code, and match positions in a fixed prefix code
// (docs/formats.md). The encoder needs the source length first.
// Decoder: a header cut short, a match that runs past the announced length, or a code that
// needs a bit beyond the end of the input are malformed input (code 3). It reads at most one
// byte past the end of its input (and uses none of its bits), and writes exactly the announced
// length when it succeeds.
#pragma once

void lzhuf_encode();
void lzhuf_decode();
