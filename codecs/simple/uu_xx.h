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
