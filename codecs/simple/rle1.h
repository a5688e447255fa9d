// "RLE Method 1": blocks led by a control byte: below 0x80 a literal block of c + 1 bytes,
// from 0x80 up one byte repeated c - 126 times (docs/formats.md).
// Decoder: a block that the end of the file cuts short is malformed input (code 3); what came
// before it has been written. It never reads past the end of its input.
#pragma once

void rle1_encode();
void rle1_decode();
