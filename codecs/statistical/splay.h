// "Splay": an 8-byte length header (least significant byte first), then every byte's path in
// a semi-splayed code tree of the 256 values, most significant bit first, the last byte filled
// up with 0 bits (docs/formats.md). The encoder needs the source length first.
// Decoder: a header cut short, or a stream that ends before the announced number of bytes, is
// malformed input (code 3). It reads a byte only when a code needs one of its bits, so it never
// reads past the end of its input and leaves bytes after the last code unread.
#pragma once

void splay_encode();
void splay_decode();
