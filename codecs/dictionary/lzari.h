// "LZARI": a 4-byte length header (least significant byte first), then LZSS literals and
// matches coded arithmetically with adaptive models (docs/formats.md). The encoder needs the
// source length first and refuses nothing; sources of 2^32 bytes or more are refused by the
// frame before it runs.
// Decoder: a header cut short, a match that runs past the announced length, or coded data
// that ends more than 2 bytes before the announced output is complete are malformed input
// (code 3). It reads at most 2 bytes past the end of its input, and writes exactly the
// announced length when it succeeds.
#pragma once

void lzari_encode();
void lzari_decode();
