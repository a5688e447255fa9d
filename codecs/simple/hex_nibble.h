// "Hex": every byte as two upper-case hexadecimal digits. The decoder also takes lower-case
// digits and skips blanks, tabs, CR and LF; any other character, or a digit left without its
// partner at the end, is malformed input (code 3). It never reads past the end of its input.
// "Nibble-Byte": every byte b as (b AND F0) OR 04, then (b AND 0F) OR 04. Bit 2 of every byte
// is lost, so the method has no decoder.
#pragma once

void hex_encode();
void hex_decode();
void nibble_encode();
