// "LZW": variable-width codes of 9 to 13 bits, most significant bit first, between CLEAR and
// END, the dictionary starting over when it is full (docs/formats.md).
// Decoder: a stream that does not open with CLEAR, a code not yet defined, a CLEAR where none
// belongs, or an input that ends before END is malformed input (code 3). It never reads past
// the end of its input.
// The encoder reports a failed allocation of its dictionary with code 2.
#pragma once

void lzw_encode();
void lzw_decode();
