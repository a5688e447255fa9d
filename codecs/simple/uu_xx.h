// "UUEncode" and "XXEncode": the body lines of the classic layout (a length character, four
// characters for every three bytes, LF) closed by a line of length zero; no begin or end line.
// Decoders: LF or CR LF lines of at most 80 characters; a line whose characters were stripped
// from its end decodes with zero bits in their place. They stop at the closing line, at a bare
// line or at the end of the input, and never read past it. UU maps every byte to a value and
// refuses nothing; XX refuses a character outside its alphabet (code 3).
#pragma once

void uu_encode();
void uu_decode();
void xx_encode();
void xx_decode();

// Whether the decoders may take their path with byte shuffles where the processor has them
// (the default); false keeps them on the path every x86-64 processor has, so that tests reach
// both. The bytes decoded are the same either way.
void allow_uu_xx_shuffles(bool allowed) noexcept;
