// "LZSS": groups of a flag byte and up to eight items, each a literal byte or a two-byte match
// into a 4096-byte window; no header, no end marker (docs/formats.md).
// Decoder: any byte sequence decodes; a file that ends inside a group ends the output at the
// item that lacks its bytes. It never reads past the end of its input.
#pragma once

void lzss_encode();
void lzss_decode();
